// The demo generator: a seeded 64-bit xorshift in BigInt arithmetic, so the
// same seed gives the same demo data in every browser.

const MASK = (1n << 64n) - 1n;
const LOW52 = (1n << 52n) - 1n;
const GOLDEN = 11400714819323198485n;

export class DemoRng {
  #x: bigint;

  constructor(seed: number | bigint) {
    this.#x = ((BigInt(seed) * GOLDEN) & MASK) | 1n;
  }

  /** The next value: the low 52 bits of the state after one step. */
  next(): number {
    let x = this.#x;
    x ^= (x << 13n) & MASK;
    x ^= x >> 7n;
    x ^= (x << 17n) & MASK;
    this.#x = x;
    return Number(x & LOW52);
  }

  /** A draw in [a, b): b itself is never drawn. */
  between(a: number, b: number): number {
    return a + (this.next() % Math.max(1, b - a));
  }

  /** True with a chance of `percent` in 100. */
  chance(percent: number): boolean {
    return this.next() % 100 < percent;
  }

  pick<T>(list: readonly T[]): T {
    return list[this.between(0, list.length)];
  }
}

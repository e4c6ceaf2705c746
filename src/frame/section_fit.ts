// Fitting the section bar: from the measured widths of every pill (with and
// without its size), the "More" pill, the wordmark and the status detail,
// decide what the header shows. Pure; the bar measures an invisible ruler.

export interface SectionMeasures {
  /** The bar's inner width as laid out now. */
  bar: number;
  wordmark: number;
  detail: number;
  wordmarkShown: boolean;
  detailShown: boolean;
  /** Pill widths without sizes, in section order. */
  plain: readonly number[];
  /** Pill widths with sizes (the plain width where a section has none). */
  sized: readonly number[];
  /** The "More" pill with the longest label. */
  more: number;
  gap: number;
}

export interface SectionFit {
  wordmark: boolean;
  detail: boolean;
  sizes: boolean;
  /** How many leading pills show in the bar; the rest go into the "More" menu. */
  shown: number;
}

const row = (widths: readonly number[], gap: number): number =>
  widths.reduce((sum, width) => sum + width, 0) + gap * Math.max(0, widths.length - 1);

export function fitSections(m: SectionMeasures): SectionFit {
  const count = m.plain.length;
  const available = m.bar + (m.wordmarkShown ? m.wordmark : 0) + (m.detailShown ? m.detail : 0);
  const plain = row(m.plain, m.gap);
  const wordmark = plain + m.wordmark <= available;
  const detail = wordmark && plain + m.wordmark + m.detail <= available;
  const rest = available - (wordmark ? m.wordmark : 0) - (detail ? m.detail : 0);
  if (row(m.sized, m.gap) <= rest) return { wordmark, detail, sizes: true, shown: count };
  if (plain <= rest) return { wordmark, detail, sizes: false, shown: count };
  let shown = 0;
  let used = m.more;
  while (shown < count - 2 && used + m.plain[shown] + m.gap <= rest) {
    used += m.plain[shown] + m.gap;
    shown += 1;
  }
  return { wordmark, detail, sizes: false, shown };
}

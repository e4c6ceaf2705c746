// Formatters of sizes, counts, ages and times. Pure functions: numbers use US
// English grouping, dates and clock times the user's locale.

interface SizeUnit {
  unit: string;
  divisor: number;
  decimals: number;
}

/** The unit and decimals the size rule picks for a byte count (powers of 1000). */
function sizeUnit(bytes: number): SizeUnit {
  if (bytes >= 1e12) return { unit: 'TB', divisor: 1e12, decimals: 2 };
  if (bytes >= 1e9) return { unit: 'GB', divisor: 1e9, decimals: bytes < 1e11 ? 1 : 0 };
  if (bytes >= 1e6) return { unit: 'MB', divisor: 1e6, decimals: bytes < 1e8 ? 1 : 0 };
  if (bytes >= 1e3) return { unit: 'KB', divisor: 1e3, decimals: 0 };
  return { unit: 'B', divisor: 1, decimals: 0 };
}

/** bytes / divisor with `decimals` places, rounded to nearest with halves up. */
function scaled(bytes: number, { divisor, decimals }: SizeUnit): string {
  const step = divisor / 10 ** decimals;
  const whole = Math.round(Math.max(0, bytes) / step);
  if (decimals === 0) return String(whole);
  const text = String(whole).padStart(decimals + 1, '0');
  return `${text.slice(0, -decimals)}.${text.slice(-decimals)}`;
}

const clampBytes = (bytes: number): number => (Number.isFinite(bytes) && bytes > 0 ? bytes : 0);

export function sizeParts(bytes: number): [string, string] {
  const value = clampBytes(bytes);
  const unit = sizeUnit(value);
  return [scaled(value, unit), unit.unit];
}

export function sizeText(bytes: number): string {
  const [number, unit] = sizeParts(bytes);
  return `${number} ${unit}`;
}

/** Number texts in the unit and decimals of `reference`, for counts that must not change unit. */
export function fixedUnitFormat(reference: number): (bytes: number) => string {
  const unit = sizeUnit(clampBytes(reference));
  return (bytes) => scaled(clampBytes(bytes), unit);
}

// Made on first use: the first formatter of a page loads the locale data,
// which the page's first frame does not need.
let grouping: Intl.NumberFormat | null = null;

export function countText(n: number): string {
  grouping ??= new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
  return grouping.format(Math.round(n));
}

export function countNoun(n: number, singular: string, plural: string = `${singular}s`): string {
  return `${countText(n)} ${n === 1 ? singular : plural}`;
}

/**
 * How long ago a number of whole days is. The same words and the same whole
 * months and years (rounded down) as the core's reasons, so a row's "Last
 * active" column and its "Last active …" or "Not opened …" reason agree.
 */
export function ageText(days: number | null | undefined): string {
  if (days === null || days === undefined) return '—';
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 60) return `${days} days ago`;
  if (days < 730) return `${Math.floor(days / 30)} months ago`;
  return `${Math.floor(days / 365)} years ago`;
}

export function agoText(time: number, now: number = Date.now()): string {
  const s = Math.max(0, Math.round((now - time) / 1000));
  if (s < 45) return 'just now';
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} h ago`;
  return `${Math.round(h / 24)} d ago`;
}

export function dateText(time: number): string {
  return new Date(time).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

/** "today at {time}", "yesterday at {time}" or "on {date}", by local calendar days. */
export function checkedWhen(time: number, now: number = Date.now()): string {
  const midnight = (t: number) => {
    const d = new Date(t);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  };
  const days = Math.round((midnight(now) - midnight(time)) / 86_400_000);
  const clock = new Date(time).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (days <= 0) return `today at ${clock}`;
  if (days === 1) return `yesterday at ${clock}`;
  return `on ${new Date(time).toLocaleDateString(undefined, { day: 'numeric', month: 'short' })}`;
}

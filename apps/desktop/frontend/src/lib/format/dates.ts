// Dates, relative times and keys turned into text.

const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
  'October', 'November', 'December',
]; // prettier-ignore

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Reads a date or date text; a bare YYYY-MM-DD is that calendar day in the local zone. */
export function parseDateValue(value: Date | string | number | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === 'number') {
    const d = new Date(value);
    return Number.isNaN(d.getTime()) ? null : d;
  }
  const dateOnly = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value.trim());
  if (dateOnly) {
    const d = new Date(Number(dateOnly[1]), Number(dateOnly[2]) - 1, Number(dateOnly[3]));
    return Number.isNaN(d.getTime()) ? null : d;
  }
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

/**
 * Formats with the tokens yyyy, yy, MMMM, MMM, MM, dd, d, HH, mm, ss, replaced one after the
 * other in that order. Empty or unreadable values give an empty text.
 */
export function formatDate(
  value: Date | string | number | null | undefined,
  pattern = 'MMM d, yyyy',
): string {
  const d = parseDateValue(value);
  if (!d) return '';
  const year = String(d.getFullYear()).padStart(4, '0');
  const replacements: [string, string][] = [
    ['yyyy', year],
    ['yy', year.slice(-2)],
    ['MMMM', MONTHS[d.getMonth()]],
    ['MMM', MONTHS[d.getMonth()].slice(0, 3)],
    ['MM', pad2(d.getMonth() + 1)],
    ['dd', pad2(d.getDate())],
    ['d', String(d.getDate())],
    ['HH', pad2(d.getHours())],
    ['mm', pad2(d.getMinutes())],
    ['ss', pad2(d.getSeconds())],
  ];
  let out = pattern;
  for (const [token, text] of replacements) out = out.split(token).join(text);
  return out;
}

/** The local calendar date as YYYY-MM-DD. */
export function today(now: Date = new Date()): string {
  return `${String(now.getFullYear()).padStart(4, '0')}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

/** Text for whole seconds elapsed, in the largest of s, m, h and (optionally) d. */
export function elapsedText(wholeSeconds: number, withDays: boolean): string {
  const s = Math.max(0, wholeSeconds);
  if (s < 60) return `${s}s ago`;
  const m = Math.round(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.round(m / 60);
  if (!withDays || h < 24) return `${h}h ago`;
  return `${Math.round(h / 24)}d ago`;
}

/** Elapsed time since an instant ("5s ago", "2h ago", "3d ago"); empty when unreadable. */
export function ago(
  instant: Date | string | number | null | undefined,
  now: number = Date.now(),
): string {
  const d = parseDateValue(instant);
  if (!d) return '';
  return elapsedText(Math.round((now - d.getTime()) / 1000), true);
}

/** Age of a Unix-seconds time, for the host's command and outbox times. */
export function agoUnix(seconds: number | null | undefined, now: number = Date.now()): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '';
  return elapsedText(Math.floor(now / 1000 - seconds), true);
}

/** "in_review" → "In review", "checkedIn" → "Checked in". */
export function humanise(key: string | null | undefined): string {
  if (!key) return '';
  const spaced = key
    .replace(/[_-]+/g, ' ')
    .replace(/([a-z])([A-Z])/g, '$1 $2')
    .toLowerCase()
    .trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** Local time of day of an instant, as the locale writes it. */
export function timeOfDay(value: Date | string | number | null | undefined): string {
  const d = parseDateValue(value);
  return d ? d.toLocaleTimeString() : '';
}

// Texts of the administration screens: counts, sizes, rates and addresses.
import { displayLocale } from '../../lib/format/locale';
import { ago, elapsedText, parseDateValue } from '../../lib/format/dates';

/** "1 event", "0 events", "3 events". */
export function countText(n: number, singular: string, plural = `${singular}s`): string {
  return `${n} ${n === 1 ? singular : plural}`;
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** "0 B", "1023 B", "1.5 KB", "1.0 MB": the largest unit of 1024 that fits, up to TB. */
export function sizeText(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  // Counted rather than taken from logarithms, whose rounding misplaces exact powers of 1024.
  let n = 0;
  while (n < SIZE_UNITS.length - 1 && bytes >= 1024 ** (n + 1)) n += 1;
  const value = bytes / 1024 ** n;
  return `${n === 0 ? value.toFixed(0) : value.toFixed(1)} ${SIZE_UNITS[n]}`;
}

/** Requests per second: two decimals below 10, else whole and grouped ("0.50/s", "1,234/s"). */
export function throughputText(perSecond: number, locale?: string): string {
  if (perSecond > 0 && perSecond < 10) return `${perSecond.toFixed(2)}/s`;
  return `${Math.round(perSecond).toLocaleString(locale ?? displayLocale())}/s`;
}

/** A duration in whole milliseconds: "12ms". */
export function msText(value: number): string {
  return `${Math.round(value)}ms`;
}

/** A percentage with one decimal: "0.5%". */
export function percentText(value: number): string {
  return `${value.toFixed(1)}%`;
}

/** Loopback addresses read as "localhost"; any other address as it is. */
export function addressText(ip: string): string {
  return ip === '::1' || ip === '127.0.0.1' ? 'localhost' : ip;
}

/** Relative time of a past instant ("5m ago"); nothing when missing or unreadable. */
export function relative(instant: unknown, now: number = Date.now()): string {
  if (typeof instant !== 'string' && typeof instant !== 'number') return '';
  return ago(instant, now);
}

/**
 * Relative time of an instant that may lie ahead, such as when a ban ends: "in 4h" for a
 * future instant, "3m ago" for a past one.
 */
export function relativeEither(instant: unknown, now: number = Date.now()): string {
  if (typeof instant !== 'string' && typeof instant !== 'number') return '';
  const d = parseDateValue(instant);
  if (!d) return '';
  const ahead = Math.round((d.getTime() - now) / 1000);
  if (ahead <= 0) return ago(d, now);
  return `in ${elapsedText(ahead, true).replace(/ ago$/, '')}`;
}

/** "Low", "Medium": a word with its first letter in capitals. */
export function capitalise(word: string): string {
  return word.charAt(0).toUpperCase() + word.slice(1);
}

/** First and last name, else the e-mail, else the fallback. */
export function personName(
  person: { first_name?: unknown; last_name?: unknown; email?: unknown } | null | undefined,
  fallback = '',
): string {
  if (!person) return fallback;
  const name = [person.first_name, person.last_name]
    .map((p) => (typeof p === 'string' ? p.trim() : ''))
    .filter((p) => p !== '')
    .join(' ');
  if (name !== '') return name;
  return typeof person.email === 'string' && person.email !== '' ? person.email : fallback;
}

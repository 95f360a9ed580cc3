// The due date a contact's payment terms give a document dated on a given day.
import type { Row } from '../../../lib/records';

/** The contact's payment terms in whole days, or null when it has none (absent, blank, < 0). */
export function termsDays(contact: Row | null | undefined): number | null {
  const raw = contact?.payment_terms_days;
  if (raw === null || raw === undefined || raw === '') return null;
  const days = Number(raw);
  if (!Number.isInteger(days) || days < 0) return null;
  return days;
}

/**
 * The date `days` calendar days after `date` (both YYYY-MM-DD), or null when the date cannot be
 * read. Counted on the calendar in UTC, so no clock change shifts it by a day.
 */
export function addDays(date: string, days: number): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return null;
  const [y, m, d] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const start = new Date(Date.UTC(y, m - 1, d));
  // A day that does not exist (2026-02-30) rolls over; such a date is not read.
  if (start.getUTCFullYear() !== y || start.getUTCMonth() !== m - 1 || start.getUTCDate() !== d) {
    return null;
  }
  const when = new Date(start.getTime() + days * 86_400_000);
  const pad = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${pad(when.getUTCFullYear(), 4)}-${pad(when.getUTCMonth() + 1)}-${pad(when.getUTCDate())}`;
}

/** The due date from the contact's terms for a document dated `date`, or null without terms. */
export function dueFromTerms(date: string, contact: Row | null | undefined): string | null {
  const days = termsDays(contact);
  return days === null ? null : addDays(date, days);
}

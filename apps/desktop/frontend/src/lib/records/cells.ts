// Plain text of a table cell in each format (what the CSV export writes) and the small readers
// the cell views share.
import { ago, formatDate } from '../format/dates';
import { formatMoney, formatUsd } from '../format/money';
import type { Money } from '../types';
import { asText } from './labels';
import type { CellFormat } from './types';

/** Absent or an empty text: the cell shows a muted dash. */
export function isBlank(value: unknown): boolean {
  return value === null || value === undefined || value === '';
}

export function isMoney(value: unknown): value is Money {
  return (
    value !== null &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    (typeof (value as Money).amount === 'number' ||
      typeof (value as { amount?: unknown }).amount === 'bigint')
  );
}

/** The relative time of a cell; an instant that cannot be read gives "—". */
export function relativeText(value: unknown, now: number = Date.now()): string {
  const text =
    typeof value === 'string' || typeof value === 'number' || value instanceof Date
      ? ago(value, now)
      : '';
  return text === '' ? '—' : text;
}

/** A plain number shown as US dollars; text that is not a number is shown as it is. */
export function currencyText(value: unknown): string {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? formatUsd(n) : asText(value);
}

/** The picture a value names: an address, an object's thumbnail_url or url, a list's first. */
export function imageAddress(value: unknown): string {
  const first = Array.isArray(value) ? value[0] : value;
  if (typeof first === 'string') return first;
  if (first && typeof first === 'object') {
    const o = first as { thumbnail_url?: unknown; url?: unknown };
    if (typeof o.thumbnail_url === 'string' && o.thumbnail_url !== '') return o.thumbnail_url;
    if (typeof o.url === 'string') return o.url;
  }
  return '';
}

/** Others beside the first picture of a list ("+N"). */
export function extraImages(value: unknown): number {
  return Array.isArray(value) && value.length > 1 ? value.length - 1 : 0;
}

/**
 * Addresses a link cell may open. Record data comes from the server and other devices, so a
 * script address must never become a live link.
 */
export function safeHref(value: string): string | null {
  const text = value.trim();
  if (/^(https?:|mailto:|tel:)/i.test(text)) return text;
  if (/^[a-z][a-z0-9+.-]*:/i.test(text)) return null;
  return text === '' ? null : text;
}

/** The plain text of a value in a column format, as the CSV export writes it. */
export function plainText(value: unknown, format: CellFormat, now: number = Date.now()): string {
  if (isBlank(value)) return '';
  switch (format) {
    case 'money':
      return isMoney(value) ? formatMoney(value) : '';
    case 'currency':
      return currencyText(value);
    case 'date':
      return typeof value === 'string' || typeof value === 'number' ? formatDate(value) : '';
    case 'relative':
      return relativeText(value, now);
    case 'boolean':
      return value ? 'Yes' : 'No';
    case 'image':
      return imageAddress(value);
    default:
      return asText(value);
  }
}

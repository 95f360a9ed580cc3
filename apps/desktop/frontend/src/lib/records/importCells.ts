// The text of one imported CSV cell turned into the value its record field keeps, by the field's
// kind. Every reader accepts what the table's own CSV export writes for that kind, and the plain
// forms a person types; anything else is refused with the reason, never guessed at.
import { formatDate } from '../format/dates';
import { DEFAULT_ENTRY_CURRENCY, formatMoney, MAX_SAFE_AMOUNT, minorDigits } from '../format/money';
import type { Money } from '../types';
import { isMoney } from './cells';
import { displayLabel } from './labels';
import type { ChoiceField, FieldDef, Row } from './types';
import { bpsFromPercent } from './validation';

export type CellResult = { value: unknown } | { why: string };

// ---- Whole numbers ----

// Plain digits, or digits grouped by commas as the number field shows them; a decimal part is
// allowed only when it is zero ("3.0" from a spreadsheet).
const INTEGER = /^[+-]?(?:\d+|\d{1,3}(?:,\d{3})+)(?:\.0+)?$/;

export function readInteger(text: string): CellResult {
  const t = text.trim();
  if (!INTEGER.test(t)) return { why: 'not a whole number' };
  const n = Number(t.replace(/,/g, ''));
  if (!Number.isSafeInteger(n)) return { why: 'too large a number' };
  return { value: n === 0 ? 0 : n };
}

// ---- Check boxes ----

const TRUE_WORDS = new Set(['yes', 'true', '1', 'y']);
const FALSE_WORDS = new Set(['no', 'false', '0', 'n']);

/** "Yes" and "No" (what the export writes), true/false, 1/0, in any case. */
export function readCheck(text: string): CellResult {
  const t = text.trim().toLowerCase();
  if (TRUE_WORDS.has(t)) return { value: true };
  if (FALSE_WORDS.has(t)) return { value: false };
  return { why: 'not Yes or No' };
}

// ---- Dates ----

// Month names as the date format writes them, so the two cannot drift apart.
const MONTH_NAMES = new Map<string, number>();
for (let m = 0; m < 12; m++) {
  const day = new Date(2000, m, 1);
  MONTH_NAMES.set(formatDate(day, 'MMMM').toLowerCase(), m + 1);
  MONTH_NAMES.set(formatDate(day, 'MMM').toLowerCase(), m + 1);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

function calendarDate(year: number, month: number, day: number): string | null {
  const d = new Date(Date.UTC(year, month - 1, day));
  if (d.getUTCFullYear() !== year || d.getUTCMonth() !== month - 1 || d.getUTCDate() !== day) {
    return null;
  }
  return `${String(year).padStart(4, '0')}-${pad2(month)}-${pad2(day)}`;
}

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})(T.*)?$/;
const RELATIVE_TIME = /^\d+[smhd] ago$/;
const NAMED_DATE = /^([A-Za-z]+)\.?\s+(\d{1,2}),?\s+(\d{4})$/;

/**
 * The stored date form YYYY-MM-DD, from that form itself, from a date-time (cut to its date, as
 * the forms do), or from the export's "Mar 5, 2025". A day that does not exist is refused.
 */
export function readDate(text: string): CellResult {
  const t = text.trim();
  const iso = ISO_DATE.exec(t);
  const named = iso ? null : NAMED_DATE.exec(t);
  let date: string | null = null;
  if (iso) date = calendarDate(Number(iso[1]), Number(iso[2]), Number(iso[3]));
  else if (named) {
    const month = MONTH_NAMES.get(named[1].toLowerCase());
    if (month) date = calendarDate(Number(named[3]), month, Number(named[2]));
  }
  if (date) return { value: date };
  // A column shown as a relative time exports "3d ago", which no longer names a day.
  if (RELATIVE_TIME.test(t)) return { why: 'a relative time, not a date (write it as YYYY-MM-DD)' };
  return { why: 'not a date (write it as YYYY-MM-DD)' };
}

// ---- Money ----

const SPACES = /[\s\u00a0\u202f]+/g;

function tidy(text: string): string {
  return text
    .replace(SPACES, ' ')
    .replace(/\u2212/g, '-')
    .replace(/\u2019/g, "'")
    .trim();
}

// The first number in a money text: digits with the separators locales group them by.
const NUMBER = /\.?\d(?:[\d.,' ]*\d)?/;

/** A money text cut into its number, its sign and whatever names the currency. */
function splitMoneyText(text: string): { number: string; negative: boolean; mark: string } | null {
  const found = NUMBER.exec(text);
  if (!found) return null;
  let start = found.index;
  let number = found[0];
  // A leading "." belongs to the number only where no symbol touches it (".5"), so "Rs.12" is
  // not read as 0.12.
  if (number.startsWith('.') && start > 0 && !/[\s-]/.test(text[start - 1])) {
    start++;
    number = number.slice(1);
  }
  const rest = text.slice(0, start) + ' ' + text.slice(start + number.length);
  if (/\d/.test(rest)) return null;
  const minuses = (rest.match(/-/g) ?? []).length;
  if (minuses > 1) return null;
  return { number, negative: minuses === 1, mark: rest.replace(/[-\s]/g, '') };
}

interface Separators {
  group: string | null;
  decimal: string;
  /** A number grouped in threes, or not grouped at all, in these marks. */
  grouped: RegExp | null;
  plain: RegExp;
}

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function separatorsOf(group: string | null, decimal: string): Separators {
  const d = escape(decimal);
  return {
    group,
    decimal,
    grouped: group ? new RegExp(`^\\d{1,3}(?:${escape(group)}\\d{3})+(?:${d}\\d+)?$`) : null,
    plain: new RegExp(`^\\d+(?:${d}\\d+)?$`),
  };
}

const separatorCache = new Map<string, Separators>();

/** The grouping and decimal marks money is shown with, read off the money format itself. */
function separators(locale: string | undefined): Separators {
  const key = locale ?? '';
  let found = separatorCache.get(key);
  if (!found) {
    const sample = tidy(formatMoney({ amount: 123456789, currency: 'USD' }, locale));
    const m = /1(\D*)234(\D*)567(\D*)89/.exec(sample);
    found =
      m && m[3] !== '' && m[1] === m[2]
        ? separatorsOf(m[1] === '' ? null : m[1], m[3])
        : separatorsOf(',', '.');
    separatorCache.set(key, found);
  }
  return found;
}

type Intlish = { supportedValuesOf?: (key: 'currency') => string[] };

function currencyCodes(): string[] {
  try {
    return (Intl as unknown as Intlish).supportedValuesOf?.('currency') ?? [];
  } catch {
    return [];
  }
}

const symbolCache = new Map<string, Map<string, string | null>>();

/**
 * Currency symbol → code, as the money format writes them in this locale ("$" → "USD"). A
 * symbol that several currencies share maps to null: it names none of them for sure.
 */
function currencySymbols(locale: string | undefined): Map<string, string | null> {
  const key = locale ?? '';
  let symbols = symbolCache.get(key);
  if (!symbols) {
    symbols = new Map();
    for (const code of currencyCodes()) {
      const parts = splitMoneyText(tidy(formatMoney({ amount: 0, currency: code }, locale)));
      const mark = parts?.mark ?? '';
      if (mark === '' || mark.toUpperCase() === code) continue;
      symbols.set(mark, symbols.has(mark) && symbols.get(mark) !== code ? null : code);
    }
    symbolCache.set(key, symbols);
  }
  return symbols;
}

/**
 * The number as "digits" or "digits.digits". First in the locale's own marks, as the export
 * wrote it (groups of exactly three); failing that, by the typed-money rules: a single comma
 * followed by other than three digits is a decimal comma, other commas group thousands.
 */
function decimalOf(number: string, locale: string | undefined): string | null {
  const { group, decimal, grouped, plain } = separators(locale);
  if (grouped?.test(number) || plain.test(number)) {
    return (group ? number.split(group).join('') : number).replace(decimal, '.');
  }
  let s = number.replace(/\s+/g, '');
  if (s.includes(',') && !s.includes('.')) {
    const parts = s.split(',');
    s = parts.length === 2 && parts[1].length !== 3 ? parts.join('.') : parts.join('');
  } else {
    s = s.replace(/,/g, '');
  }
  return /^\d*\.?\d*$/.test(s) && s !== '' && s !== '.' ? s : null;
}

function currencyOf(mark: string, locale: string | undefined): { code: string } | { why: string } {
  if (mark === '') return { code: DEFAULT_ENTRY_CURRENCY };
  if (/^[A-Za-z]{3}$/.test(mark)) return { code: mark.toUpperCase() };
  const symbols = currencySymbols(locale);
  if (!symbols.has(mark))
    return { why: `“${mark}” is not a currency; write its three-letter code` };
  const code = symbols.get(mark);
  if (!code) return { why: `“${mark}” stands for several currencies; write the three-letter code` };
  return { code };
}

function moneyFromJson(text: string): CellResult {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { why: 'not an amount of money' };
  }
  if (
    isMoney(parsed) &&
    Number.isSafeInteger(parsed.amount) &&
    typeof parsed.currency === 'string' &&
    /^[A-Z]{3}$/.test(parsed.currency)
  ) {
    return { value: { amount: parsed.amount, currency: parsed.currency } satisfies Money };
  }
  return { why: 'not an amount of money' };
}

/**
 * The stored Money form (minor units and a currency code) of a money text: what the export
 * writes ("UGX 1,500", "$12.50", "-12,50 €" in the user's locale), a code before or after the
 * number ("USD 12.50"), a bare number in the default entry currency, or the JSON form itself.
 * Digits beyond the currency's minor unit are refused rather than rounded away.
 */
export function readMoney(text: string, locale?: string): CellResult {
  const t = tidy(text);
  if (t.startsWith('{')) return moneyFromJson(t);
  const parts = splitMoneyText(t);
  if (!parts) return { why: 'not an amount of money' };
  const currency = currencyOf(parts.mark, locale);
  if ('why' in currency) return currency;
  const decimal = decimalOf(parts.number, locale);
  if (decimal === null) return { why: 'not an amount of money' };
  const { code } = currency;
  const digits = minorDigits(code);
  const [whole, fraction = ''] = decimal.split('.');
  if (/[1-9]/.test(fraction.slice(digits))) {
    return {
      why:
        digits === 0
          ? `${code} amounts have no decimal places`
          : `${code} amounts have at most ${digits} decimal places`,
    };
  }
  const amount = BigInt((whole || '0') + fraction.slice(0, digits).padEnd(digits, '0'));
  if (amount > MAX_SAFE_AMOUNT) return { why: 'too large an amount' };
  const value = amount === 0n ? 0 : Number(parts.negative ? -amount : amount);
  return { value: { amount: value, currency: code } satisfies Money };
}

// ---- Linked records ----

/** The records a link may name, looked up by id and by display label. */
export interface LinkTargets {
  /** What the records are called in a message ("tax rates"). */
  noun: string;
  ids: ReadonlySet<string>;
  byLabel: ReadonlyMap<string, readonly string[]>;
}

export function linkTargets(noun: string, records: readonly Row[]): LinkTargets {
  const ids = new Set<string>();
  const byLabel = new Map<string, string[]>();
  for (const record of records) {
    const id = String(record.id ?? '');
    if (id === '') continue;
    ids.add(id);
    const label = displayLabel(record).trim();
    if (label === '') continue;
    const named = byLabel.get(label);
    if (named) named.push(id);
    else byLabel.set(label, [id]);
  }
  return { noun, ids, byLabel };
}

/** The id of the record a cell names, by its id first and else by its display label. */
export function readLink(text: string, targets: LinkTargets): CellResult {
  const t = text.trim();
  if (targets.ids.has(t)) return { value: t };
  const named = targets.byLabel.get(t) ?? [];
  if (named.length === 1) return { value: named[0] };
  if (named.length > 1) {
    return { why: `${named.length} of the ${targets.noun} have this name; write the id instead` };
  }
  return { why: `none of the ${targets.noun} has this id or name` };
}

// ---- Rates and fixed sets ----

const PERCENT = /^(-?\d+(?:\.\d+)?)\s*%$/;

/** A rate: basis points as stored and exported ("1800"), or a percentage with its sign ("18 %"). */
export function readPercent(text: string): CellResult {
  const t = text.trim();
  const percent = PERCENT.exec(t);
  if (percent) return { value: bpsFromPercent(Number(percent[1])) };
  const bps = readInteger(t);
  return 'why' in bps ? { why: 'not a rate in basis points or a percentage such as "18 %"' } : bps;
}

/** One of a fixed set, matched without regard to case; written back as the set spells it. */
export function readChoice(field: ChoiceField, text: string): CellResult {
  const t = text.trim();
  if (field.options === 'currencies') {
    return /^[A-Za-z]{3}$/.test(t)
      ? { value: t.toUpperCase() }
      : { why: 'not a three-letter currency code' };
  }
  const match = field.options.find((option) => option.toLowerCase() === t.toLowerCase());
  return match !== undefined ? { value: match } : { why: `not one of ${field.options.join(', ')}` };
}

// ---- By field kind ----

export interface CellContext {
  /** Link targets by linked model. */
  links: ReadonlyMap<string, LinkTargets>;
  /** The locale money was exported in; the user's own when absent. */
  locale?: string;
}

/** A non-empty cell as the value of its field. Text is kept exactly as written. */
export function readCell(field: FieldDef, text: string, context: CellContext): CellResult {
  switch (field.kind) {
    case 'text':
    case 'longtext':
      return { value: text };
    case 'integer':
      return readInteger(text);
    case 'checkbox':
      return readCheck(text);
    case 'date':
      return readDate(text);
    case 'money':
      return readMoney(text, context.locale);
    case 'percent':
      return readPercent(text);
    case 'choice':
      return readChoice(field, text);
    case 'link':
      return readLink(text, context.links.get(field.model) ?? linkTargets(field.model, []));
  }
}

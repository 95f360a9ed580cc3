// Money in minor units: digits per currency, display, editing text, typed-text parsing, tax and
// document totals. Arithmetic that could pass 2^53 is done on BigInt.
import type { Money } from '../types';
import { displayLocale } from './locale';

export const DEFAULT_ENTRY_CURRENCY = 'UGX';

const ZERO_DIGIT = new Set([
  'BIF', 'CLP', 'DJF', 'GNF', 'ISK', 'JPY', 'KMF', 'KRW', 'PYG', 'RWF', 'UGX', 'UYI', 'VND',
  'VUV', 'XAF', 'XOF', 'XPF',
]); // prettier-ignore
const THREE_DIGIT = new Set(['BHD', 'IQD', 'JOD', 'KWD', 'LYD', 'OMR', 'TND']);

export const MAX_SAFE_AMOUNT = 9007199254740991n;

export type Amount = number | bigint;

function codeOf(code: string | null | undefined): string {
  return code ? code.toUpperCase() : 'USD';
}

export function minorDigits(code: string | null | undefined): 0 | 2 | 3 {
  const c = codeOf(code);
  if (ZERO_DIGIT.has(c)) return 0;
  if (THREE_DIGIT.has(c)) return 3;
  return 2;
}

function toBig(amount: Amount): bigint {
  if (typeof amount === 'bigint') return amount;
  return BigInt(Number.isFinite(amount) ? Math.round(amount) : 0);
}

/** Exact decimal text of an amount of minor units: "-12.34", "150000", "0.05". */
export function decimalText(amount: Amount, digits: number): string {
  const big = toBig(amount);
  const negative = big < 0n;
  const abs = (negative ? -big : big).toString().padStart(digits + 1, '0');
  const whole = digits === 0 ? abs : abs.slice(0, abs.length - digits);
  const fraction = digits === 0 ? '' : '.' + abs.slice(abs.length - digits);
  return (negative ? '-' : '') + whole + fraction;
}

/** The plain editable text of an amount: empty for 0, otherwise exact and ungrouped. */
export function moneyText(amount: Amount | null | undefined, code?: string | null): string {
  if (amount === null || amount === undefined) return '';
  const big = toBig(amount);
  if (big === 0n) return '';
  return decimalText(big, minorDigits(code));
}

/**
 * The editable text with its whole part grouped in threes by "," ("1,316,700", "-12,345.67").
 * Always "," and ".", whatever the locale, so that `parseMoney` reads it back unchanged.
 */
export function groupedMoneyText(amount: Amount | null | undefined, code?: string | null): string {
  const plain = moneyText(amount, code);
  const match = /^(-?)(\d+)(\.\d+)?$/.exec(plain);
  if (!match) return plain;
  return match[1] + match[2].replace(/\B(?=(\d{3})+(?!\d))/g, ',') + (match[3] ?? '');
}

// Making a formatter costs far more than using one, and tables format hundreds of amounts.
const formatters = new Map<string, Intl.NumberFormat>();

function currencyFormatter(locale: string, code: string, digits: number) {
  const key = `${locale}|${code}|${digits}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.NumberFormat(locale, {
      style: 'currency',
      currency: code,
      minimumFractionDigits: digits,
      maximumFractionDigits: digits,
      useGrouping: true,
    });
    formatters.set(key, formatter);
  }
  return formatter;
}

/**
 * A Money shown as currency in the user's locale with exactly the currency's decimals and with
 * thousands separators (a C/POSIX process locale gives way to a grouping one).
 */
export function formatMoney(money: Partial<Money> | null | undefined, locale?: string): string {
  if (!money || money.amount === null || money.amount === undefined) return '';
  const code = codeOf(money.currency);
  const d = minorDigits(code);
  const value = decimalText(money.amount, d);
  try {
    const formatter = currencyFormatter(locale ?? displayLocale(), code, d);
    // A decimal string keeps amounts beyond 2^53 exact where the engine supports it.
    return formatter.format(value as unknown as number);
  } catch {
    return `${code} ${value}`;
  }
}

/**
 * Reads typed money text into minor units, or null when it cannot be read. Accepts "1,234.56",
 * "12,5" (comma as decimal point), ".5" and "5."; rounds half up on the first dropped digit.
 */
export function parseMoney(text: string, code?: string | null): number | null {
  const d = minorDigits(code);
  let s = text.trim().replace(/\s+/g, '');
  if (s === '') return null;
  let negative = false;
  if (s.startsWith('-')) {
    negative = true;
    s = s.slice(1);
  }
  if (s.includes(',') && !s.includes('.')) {
    const parts = s.split(',');
    if (parts.length === 2 && parts[1].length !== 3) s = parts[0] + '.' + parts[1];
    else s = parts.join('');
  } else {
    s = s.replace(/,/g, '');
  }
  const match = /^(\d*)(?:\.(\d*))?$/.exec(s);
  if (!match || s === '' || s === '.') return null;
  const whole = match[1];
  const fraction = match[2] ?? '';
  let amount = BigInt((whole || '0') + fraction.slice(0, d).padEnd(d, '0'));
  const next = fraction.charAt(d);
  if (next !== '' && next >= '5') amount += 1n;
  if (amount > MAX_SAFE_AMOUNT) return null;
  if (amount === 0n) return 0;
  return Number(negative ? -amount : amount);
}

/** Tax on an amount at a rate in basis points, rounded half away from zero. */
export function taxOn(amount: Amount, rateBps: Amount): number {
  return Number(taxOnBig(toBig(amount), toBig(rateBps)));
}

function taxOnBig(amount: bigint, rateBps: bigint): bigint {
  const product = amount * rateBps;
  let quotient = product / 10000n;
  const remainder = product % 10000n;
  const absRemainder = remainder < 0n ? -remainder : remainder;
  if (absRemainder * 2n >= 10000n) quotient += product < 0n ? -1n : 1n;
  return quotient;
}

export interface TotalsLine {
  unit_price: Partial<Money> | null | undefined;
  quantity: number;
  rate_bps?: number | null;
}

export interface DocumentTotals {
  subtotal: Money;
  tax: Money;
  total: Money;
}

/** Subtotal, tax (each line rounded on its own) and total of document lines. */
export function documentTotals(lines: TotalsLine[], code: string): DocumentTotals {
  let subtotal = 0n;
  let tax = 0n;
  for (const line of lines) {
    const price = toBig(line.unit_price?.amount ?? 0);
    const quantity = toBig(Number.isFinite(line.quantity) ? Math.trunc(line.quantity) : 0);
    const lineAmount = price * quantity;
    subtotal += lineAmount;
    tax += taxOnBig(lineAmount, toBig(line.rate_bps ?? 0));
  }
  return {
    subtotal: { amount: Number(subtotal), currency: code },
    tax: { amount: Number(tax), currency: code },
    total: { amount: Number(subtotal + tax), currency: code },
  };
}

/** "VAT (18%)", "Reduced (12.50%)". */
export function taxRateLabel(rate: { name?: string | null; rate_bps?: number | null }): string {
  const bps = Math.trunc(rate.rate_bps ?? 0);
  const negative = bps < 0;
  const abs = Math.abs(bps);
  const whole = Math.floor(abs / 100);
  const rest = abs % 100;
  const percent =
    (negative ? '-' : '') + (rest === 0 ? `${whole}` : `${whole}.${String(rest).padStart(2, '0')}`);
  return `${rate.name ?? ''} (${percent}%)`;
}

/** A plain major-unit number as US dollars in the en-US locale ("$1,234.50"). */
export function formatUsd(value: number): string {
  return currencyFormatter('en-US', 'USD', 2).format(value);
}

/**
 * Cleans the text typed into a number field and reads its value, keeping what the user is in the
 * middle of typing (a trailing "." for decimals, a lone "-").
 */
export type NumberKind = 'int' | 'uint' | 'float';

export function cleanNumberText(typed: string, kind: NumberKind): { text: string; value: number } {
  let s = typed.replace(/,/g, '');
  const hadDot = s.includes('.');
  if (kind !== 'float') s = s.replace(/\./g, '');
  if (kind === 'uint') s = s.replace(/-/g, '');
  s = s.replace(/[^0-9.-]/g, '');
  if (s === '' || s === '-' || s === '.') return { text: s, value: 0 };
  let negative = false;
  if (s.startsWith('-')) {
    negative = true;
    s = s.slice(1);
  }
  s = s.replace(/-/g, '');
  const dot = s.indexOf('.');
  const intRaw = dot >= 0 ? s.slice(0, dot) : s;
  const fraction = dot >= 0 ? s.slice(dot + 1).replace(/\./g, '') : '';
  const intDigits = intRaw.replace(/^0+(?=\d)/, '');
  const grouped = intDigits === '' ? '0' : intDigits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  let text = (negative ? '-' : '') + grouped;
  if (kind === 'float' && hadDot) text += '.' + fraction;
  const parsed = Number(`${negative ? '-' : ''}${intDigits || '0'}.${fraction || '0'}`);
  return { text, value: Number.isFinite(parsed) ? parsed : 0 };
}

/** How a number field shows its value while it has no focus. */
export function numberDisplay(value: number, kind: NumberKind): string {
  if (!Number.isFinite(value)) return '';
  if (value === 0) return '0';
  return new Intl.NumberFormat('en-US', {
    maximumFractionDigits: kind === 'float' ? 6 : 0,
  }).format(value);
}

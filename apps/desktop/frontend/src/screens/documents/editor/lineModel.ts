// The lines of an invoice or bill: state, item filling, the quantity rule, the request body and
// the totals shown beside the lines.
import { documentTotals, type DocumentTotals } from '../../../lib/format/money';
import { asText, type Row } from '../../../lib/records';
import type { Money } from '../../../lib/types';
import { DEFAULT_ENTRY_CURRENCY } from '../../../lib/format/money';

export interface Line {
  /** Local key, to find the line's cells; grows while the interface runs. */
  key: number;
  item_id: string | null;
  description: string;
  quantity: number;
  unit_price: Money;
  tax_rate_id: string | null;
  account_id: string | null;
}

let nextKey = 0;

export function newLine(currency: string): Line {
  return {
    key: ++nextKey,
    item_id: null,
    description: '',
    quantity: 1,
    unit_price: { amount: 0, currency },
    tax_rate_id: null,
    account_id: null,
  };
}

const idOrNull = (value: unknown): string | null => {
  const text = asText(value);
  return text === '' ? null : text;
};

function moneyOf(value: unknown, currency: string): Money {
  if (value && typeof value === 'object') {
    const m = value as { amount?: unknown; currency?: unknown };
    const amount = Number(m.amount);
    return {
      amount: Number.isFinite(amount) ? Math.trunc(amount) : 0,
      currency: typeof m.currency === 'string' ? m.currency : currency,
    };
  }
  return { amount: 0, currency };
}

/** The lines of a loaded document; one empty line when it has none. */
export function linesFrom(items: unknown, currency: string): Line[] {
  if (!Array.isArray(items) || items.length === 0) return [newLine(currency)];
  return items.map((raw) => {
    const item = (raw ?? {}) as Row;
    const quantity = Number(item.quantity);
    return {
      key: ++nextKey,
      item_id: idOrNull(item.item_id),
      description: asText(item.description),
      quantity: Number.isFinite(quantity) ? Math.trunc(quantity) : 0,
      unit_price: moneyOf(item.unit_price, currency),
      tax_rate_id: idOrNull(item.tax_rate_id),
      account_id: idOrNull(item.account_id),
    };
  });
}

/**
 * Typed quantity: read as a number (thousands separators allowed), rounded down, 0 when
 * unreadable. A negative quantity stays negative so that the line can say it is refused;
 * turning it into 0 would post a line the user never meant.
 */
export function quantityFrom(typed: string): number {
  const cleaned = typed.replace(/[\s,]/g, '');
  const value = Number(cleaned === '' ? NaN : cleaned);
  if (!Number.isFinite(value)) return 0;
  return Math.floor(value);
}

export const NEGATIVE_QUANTITY = 'Quantity cannot be below zero.';

/** What is wrong with each line, by line key; lines without a problem are absent. */
export function lineProblems(lines: readonly Line[]): Map<number, string> {
  const problems = new Map<number, string>();
  for (const line of lines) {
    if (line.quantity < 0) problems.set(line.key, NEGATIVE_QUANTITY);
  }
  return problems;
}

export const LINES_NEED_FIXING = 'Some lines need fixing before the document can be saved.';

/** Which item members fill a line: invoices sell at the price, bills buy at the cost. */
export interface ItemFill {
  priceKey: 'unit_price' | 'unit_cost';
  accountKey: 'income_account_id' | 'expense_account_id';
}

export const INVOICE_FILL: ItemFill = { priceKey: 'unit_price', accountKey: 'income_account_id' };
export const BILL_FILL: ItemFill = { priceKey: 'unit_cost', accountKey: 'expense_account_id' };

/** Choosing an item fills only what the line lacks; clearing it clears only the item. */
export function chooseItem(
  line: Line,
  item: Row | null | undefined,
  itemId: string | null,
  fill: ItemFill,
  currency: string,
): Line {
  if (itemId === null || !item) return { ...line, item_id: itemId };
  const next: Line = { ...line, item_id: itemId };
  if (next.description === '') next.description = asText(item.name);
  if (next.unit_price.amount === 0) {
    const price = item[fill.priceKey] as { amount?: unknown } | null | undefined;
    const amount = Number(price?.amount ?? 0);
    next.unit_price = { amount: Number.isFinite(amount) ? Math.trunc(amount) : 0, currency };
  }
  if (next.tax_rate_id === null) next.tax_rate_id = idOrNull(item.default_tax_rate_id);
  if (next.account_id === null) next.account_id = idOrNull(item[fill.accountKey]);
  return next;
}

/** The lines as the server wants them: every price in the document's currency. */
export function linesBody(lines: readonly Line[], currency: string) {
  return lines.map((line) => ({
    item_id: line.item_id,
    description: line.description,
    quantity: Number.isFinite(line.quantity) ? line.quantity : 0,
    unit_price: { amount: line.unit_price.amount, currency },
    tax_rate_id: line.tax_rate_id,
    account_id: line.account_id,
  }));
}

export function lineAmount(line: Line): number {
  return line.unit_price.amount * line.quantity;
}

/** Rate in basis points by tax rate id, over every tax rate (active or not). */
export function rateLookup(taxRates: readonly Row[] | undefined): Map<string, number> {
  const rates = new Map<string, number>();
  for (const rate of taxRates ?? []) {
    const bps = Number(rate.rate_bps);
    rates.set(asText(rate.id), Number.isFinite(bps) ? bps : 0);
  }
  return rates;
}

export interface ShownTotals extends DocumentTotals {
  preview: boolean;
}

/**
 * The server's totals while the loaded document is unchanged, else a preview over the lines,
 * each taxed at its own rate (0 when it has none or the rate is unknown).
 */
export function shownTotals(
  lines: readonly Line[],
  currency: string,
  rates: Map<string, number>,
  server: Record<string, unknown> | null,
): ShownTotals {
  if (server) {
    return {
      subtotal: moneyOf(server.subtotal, currency),
      tax: moneyOf(server.tax, currency),
      total: moneyOf(server.total, currency),
      preview: false,
    };
  }
  const totals = documentTotals(
    lines.map((line) => ({
      unit_price: line.unit_price,
      quantity: line.quantity,
      rate_bps: line.tax_rate_id ? (rates.get(line.tax_rate_id) ?? 0) : 0,
    })),
    currency,
  );
  return { ...totals, preview: true };
}

export { DEFAULT_ENTRY_CURRENCY };

// The expense's totals and currency rule.
import { DEFAULT_ENTRY_CURRENCY, taxOn } from '../../../lib/format/money';
import type { Money } from '../../../lib/types';

export interface ExpenseTotals {
  amount: Money;
  tax: Money;
  total: Money;
}

/** Tax at the chosen rate (0 when none) and amount plus tax, in the amount's currency. */
export function expensePreview(amount: Money, rateBps: number): ExpenseTotals {
  const tax = taxOn(amount.amount, rateBps);
  return {
    amount,
    tax: { amount: tax, currency: amount.currency },
    total: { amount: amount.amount + tax, currency: amount.currency },
  };
}

/** The currency box's text as a code: upper-cased, "UGX" when emptied. */
export function currencyFromBox(text: string): string {
  const code = text.toUpperCase().slice(0, 3);
  return code === '' ? DEFAULT_ENTRY_CURRENCY : code;
}

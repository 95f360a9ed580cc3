// How a record fills a form's fields, and what the form sends back.
import { DEFAULT_ENTRY_CURRENCY, parseMoney } from '../format/money';
import type { Money } from '../types';
import { isMoney } from './cells';
import { asText } from './labels';
import { bpsFromPercent, percentFromBps } from './validation';
import type { FieldDef, FormValues, Row } from './types';

function moneyFrom(value: unknown): Money {
  if (isMoney(value)) {
    return { amount: Number(value.amount), currency: asText(value.currency) };
  }
  // An amount kept as text (records imported from CSV hold text) is read as typed money, so
  // saving the form does not silently turn it into 0.
  if (typeof value === 'string' || typeof value === 'number') {
    const amount = parseMoney(String(value), DEFAULT_ENTRY_CURRENCY);
    if (amount !== null) return { amount, currency: DEFAULT_ENTRY_CURRENCY };
  }
  return { amount: 0, currency: DEFAULT_ENTRY_CURRENCY };
}

function integerFrom(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

/** The value each field starts from: the record's value in the field's kind, or its empty value. */
export function formValuesFrom(fields: readonly FieldDef[], record?: Row | null): FormValues {
  const values: FormValues = {};
  for (const field of fields) {
    const v = record ? record[field.key] : undefined;
    switch (field.kind) {
      case 'date':
        values[field.key] = asText(v).slice(0, 10);
        break;
      case 'checkbox':
        // A new record starts active: an inactive new customer would be missing from every
        // choice in the document editors.
        values[field.key] = record ? Boolean(v) : field.key === 'is_active';
        break;
      case 'percent':
        values[field.key] = v === undefined || v === null || v === '' ? 0 : percentFromBps(v);
        break;
      case 'money':
        values[field.key] = moneyFrom(v);
        break;
      case 'integer':
        values[field.key] = integerFrom(v);
        break;
      default:
        values[field.key] = asText(v);
    }
  }
  return values;
}

/** The link select's placeholder: "Select " and the label in lower case, then "…". */
export function linkPlaceholder(label: string): string {
  return `Select ${label.toLowerCase()}…`;
}

/** What the form sends: every field under its key, percentages back in basis points. */
export function submittedValues(fields: readonly FieldDef[], values: FormValues): FormValues {
  const out: FormValues = { ...values };
  for (const field of fields) {
    if (field.kind === 'percent') out[field.key] = bpsFromPercent(Number(values[field.key]) || 0);
  }
  return out;
}

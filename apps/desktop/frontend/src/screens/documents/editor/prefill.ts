// The payment prefill that a posted invoice or bill leaves in session storage for the new
// payment page.
import { asText, type Row } from '../../../lib/records';
import type { Money } from '../../../lib/types';
import { PAYMENT_PREFILL_KEY } from '../config';

export interface PaymentPrefill {
  kind: 'received' | 'made';
  contact_id: string;
  document_type: 'invoice' | 'bill';
  document_id: string;
  number: string;
  amount: Money;
}

function moneyOrNull(value: unknown): Money | null {
  if (!value || typeof value !== 'object') return null;
  const m = value as { amount?: unknown; currency?: unknown };
  const amount = Number(m.amount);
  if (!Number.isFinite(amount)) return null;
  return { amount: Math.trunc(amount), currency: typeof m.currency === 'string' ? m.currency : '' };
}

/** The prefill of a posted document: what it still owes, else its total. */
export function prefillFor(
  doc: Row,
  kind: PaymentPrefill['kind'],
  documentType: PaymentPrefill['document_type'],
): PaymentPrefill {
  const amount = moneyOrNull(doc.outstanding) ??
    moneyOrNull(doc.total) ?? { amount: 0, currency: asText(doc.currency) };
  return {
    kind,
    contact_id: asText(doc.contact_id),
    document_type: documentType,
    document_id: asText(doc.id),
    number: asText(doc.number),
    amount,
  };
}

export function storePrefill(prefill: PaymentPrefill): void {
  try {
    sessionStorage.setItem(PAYMENT_PREFILL_KEY, JSON.stringify(prefill));
  } catch {
    // A payment can still be entered by hand.
  }
}

/** The stored prefill, when there is a readable one. */
export function readPrefill(): PaymentPrefill | null {
  let text: string | null = null;
  try {
    text = sessionStorage.getItem(PAYMENT_PREFILL_KEY);
  } catch {
    return null;
  }
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Record<string, unknown>;
    if (!value || typeof value !== 'object') return null;
    const amount = moneyOrNull(value.amount);
    const kind = value.kind === 'made' ? 'made' : value.kind === 'received' ? 'received' : null;
    if (!kind || !amount) return null;
    return {
      kind,
      contact_id: asText(value.contact_id),
      document_type: value.document_type === 'bill' ? 'bill' : 'invoice',
      document_id: asText(value.document_id),
      number: asText(value.number),
      amount,
    };
  } catch {
    return null;
  }
}

export function clearPrefill(): void {
  try {
    sessionStorage.removeItem(PAYMENT_PREFILL_KEY);
  } catch {
    // Nothing to do: the entry is simply left.
  }
}

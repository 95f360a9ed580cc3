// Spreading a payment over the open documents of its contact.
import type { DocumentRecord } from '../../../lib/documents';
import { asText } from '../../../lib/records';
import type { Money } from '../../../lib/types';

/** Document id → allocated minor units, in the order the allocations were made. */
export type Allocations = ReadonlyMap<string, number>;

export interface OpenDocument {
  id: string;
  number: string;
  due_date: string;
  total: Money | null;
  /** What it still owes: its outstanding amount, else its total. */
  open: number;
}

function amountOf(value: unknown): number | null {
  if (!value || typeof value !== 'object') return null;
  const amount = Number((value as { amount?: unknown }).amount);
  return Number.isFinite(amount) ? amount : null;
}

function moneyOrNull(value: unknown): Money | null {
  const amount = amountOf(value);
  if (amount === null) return null;
  const currency = (value as { currency?: unknown }).currency;
  return { amount, currency: typeof currency === 'string' ? currency : '' };
}

/**
 * The contact's posted documents in the payment's currency that still owe something or are
 * already allocated, sorted by due date as text (no due date first).
 */
export function openDocuments(
  docs: readonly DocumentRecord[] | undefined,
  contactId: string | null,
  currency: string,
  allocations: Allocations,
): OpenDocument[] {
  if (!docs || !contactId) return [];
  const open: OpenDocument[] = [];
  for (const doc of docs) {
    if (asText(doc.contact_id) !== contactId) continue;
    if (doc.status !== 'posted' || asText(doc.currency) !== currency) continue;
    const id = asText(doc.id);
    const owed = amountOf(doc.outstanding) ?? amountOf(doc.total) ?? 0;
    if (owed <= 0 && !allocations.has(id)) continue;
    open.push({
      id,
      number: asText(doc.number),
      due_date: asText(doc.due_date),
      total: moneyOrNull(doc.total),
      open: owed,
    });
  }
  return open.sort((a, b) => (a.due_date < b.due_date ? -1 : a.due_date > b.due_date ? 1 : 0));
}

/** Walks the documents in order, giving each the smaller of what is left and what it owes. */
export function applyOldestFirst(docs: readonly OpenDocument[], amount: number): Allocations {
  const next = new Map<string, number>();
  let left = amount;
  for (const doc of docs) {
    if (left <= 0) break;
    const part = Math.min(left, doc.open);
    next.set(doc.id, part);
    left -= part;
  }
  return next;
}

/**
 * An entered allocation is capped at the larger of what the document owes and what it already
 * has: it can never be raised above the open amount, but an older, larger one can be lowered.
 */
export function applyCell(entered: number, open: number, current: number): number {
  return Math.min(entered, Math.max(open, current));
}

export function appliedTotal(allocations: Allocations): number {
  let sum = 0;
  for (const amount of allocations.values()) sum += amount;
  return sum;
}

/** The allocations as the server wants them: only amounts above 0, in the order made. */
export function allocationItems(
  allocations: Allocations,
  documentType: 'invoice' | 'bill',
  currency: string,
) {
  return [...allocations]
    .filter(([, amount]) => amount > 0)
    .map(([document_id, amount]) => ({
      document_type: documentType,
      document_id,
      amount: { amount, currency },
    }));
}

/** The allocations of a loaded payment. */
export function allocationsFrom(items: unknown): Map<string, number> {
  const map = new Map<string, number>();
  if (!Array.isArray(items)) return map;
  for (const raw of items) {
    const item = (raw ?? {}) as Record<string, unknown>;
    const id = asText(item.document_id);
    const amount = amountOf(item.amount);
    if (id && amount !== null) map.set(id, amount);
  }
  return map;
}

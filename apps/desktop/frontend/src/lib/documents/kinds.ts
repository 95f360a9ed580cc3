// Document kinds, the actions on them, and the results the document actions resolve with.
import type { JsonObject } from '../types';

export const DOCUMENT_KINDS = ['invoices', 'bills', 'expenses', 'payments'] as const;
export type DocumentKind = (typeof DOCUMENT_KINDS)[number];

export const DOCUMENT_NAMES: Record<DocumentKind, string> = {
  invoices: 'Invoice',
  bills: 'Bill',
  expenses: 'Expense',
  payments: 'Payment',
};

export type DocumentAction = 'draft' | 'post' | 'void' | 'delete';

/** A document as the server (or the local store) hands it over. */
export type DocumentRecord = JsonObject & {
  id?: unknown;
  number?: unknown;
  status?: unknown;
  updated_at?: unknown;
};

export function isDocumentKind(value: string): value is DocumentKind {
  return (DOCUMENT_KINDS as readonly string[]).includes(value);
}

/** "Invoice draft: Acme Traders", or "Bill void" without a detail. */
export function commandLabel(kind: DocumentKind, action: DocumentAction, detail?: string): string {
  const base = `${DOCUMENT_NAMES[kind]} ${action}`;
  return detail ? `${base}: ${detail}` : base;
}

export const QUEUED_MESSAGE =
  'Saved on this computer. It will be sent to the server, and posted, when you are back online.';

export interface QueuedResult {
  queued: true;
  message: string;
}

export function queuedResult(): QueuedResult {
  return { queued: true, message: QUEUED_MESSAGE };
}

/** A result is a queued result exactly when it is an object whose `queued` is true. */
export function isQueuedResult(value: unknown): value is QueuedResult {
  return (
    value !== null && typeof value === 'object' && (value as { queued?: unknown }).queued === true
  );
}

/** The draft was saved but its post was refused: carries the saved draft and the refusal. */
export class PostingFailure extends Error {
  readonly draft: DocumentRecord;
  override readonly cause: unknown;

  constructor(draft: DocumentRecord, cause: unknown) {
    super('posting failed');
    this.name = 'PostingFailure';
    this.draft = draft;
    this.cause = cause;
  }
}

export function isPostingFailure(value: unknown): value is PostingFailure {
  return value instanceof PostingFailure;
}

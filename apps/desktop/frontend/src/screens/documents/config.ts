// What differs between the four documents: list page, page headers and the editor's texts.
import type { Column } from '../../lib/records';
import type { DocumentKind } from '../../lib/documents';

export interface ListConfig {
  title: string;
  singular: string;
  description: string;
  /** The member holding the party's contact id. */
  partyKey: string;
  columns: Column[];
  searchKeys: string[];
}

const number: Column = { key: 'number', label: 'Number', format: 'text' };
const date: Column = { key: 'txn_date', label: 'Date', format: 'date' };
const due: Column = { key: 'due_date', label: 'Due', format: 'date' };
const status: Column = { key: 'status', label: 'Status', format: 'badge' };
const total: Column = { key: 'total', label: 'Total', format: 'money' };
const outstanding: Column = { key: 'outstanding', label: 'Outstanding', format: 'money' };
const party = (label: string): Column => ({ key: 'party_label', label, format: 'text' });

export const LIST_CONFIG: Record<DocumentKind, ListConfig> = {
  invoices: {
    title: 'Invoices',
    singular: 'Invoice',
    description: 'Sales invoices. Drafts can be edited; posted invoices are corrected by voiding.',
    partyKey: 'contact_id',
    columns: [number, party('Customer'), date, due, status, total, outstanding],
    searchKeys: ['number', 'party_label', 'status', 'memo'],
  },
  bills: {
    title: 'Bills',
    singular: 'Bill',
    description: 'Supplier bills. Drafts can be edited; posted bills are corrected by voiding.',
    partyKey: 'contact_id',
    columns: [
      number,
      { key: 'supplier_ref', label: 'Supplier ref', format: 'text' },
      party('Supplier'),
      date,
      due,
      status,
      total,
      outstanding,
    ],
    searchKeys: ['number', 'supplier_ref', 'party_label', 'status', 'memo'],
  },
  expenses: {
    title: 'Expenses',
    singular: 'Expense',
    description: 'Cash expenses paid from a bank or cash account.',
    partyKey: 'payee_id',
    columns: [
      number,
      party('Payee'),
      date,
      status,
      { key: 'amount', label: 'Amount', format: 'money' },
      { key: 'tax', label: 'Tax', format: 'money' },
      total,
    ],
    searchKeys: ['number', 'party_label', 'status', 'memo'],
  },
  payments: {
    title: 'Payments',
    singular: 'Payment',
    description: 'Money received from customers and paid to suppliers.',
    partyKey: 'contact_id',
    columns: [
      number,
      { key: 'kind', label: 'Type', format: 'badge' },
      party('Contact'),
      date,
      { key: 'method', label: 'Method', format: 'text' },
      status,
      { key: 'amount', label: 'Amount', format: 'money' },
    ],
    searchKeys: ['number', 'party_label', 'status', 'method', 'memo'],
  },
};

/** The list page's route ("/app/invoices"). */
export const listPath = (kind: DocumentKind) => `/app/${kind}`;
export const editPath = (kind: DocumentKind, id: string) => `/app/${kind}/${id}/edit`;

export interface EditorTexts {
  /** "invoice", as in "Void invoice" and "This invoice could not be found." */
  noun: string;
  voidPanel: string;
  voided: string;
  deleteTitle: string;
  deleteMessage: string;
}

export const EDITOR_TEXTS: Record<DocumentKind, EditorTexts> = {
  invoices: {
    noun: 'invoice',
    voidPanel:
      'Voiding posts a reversing entry and keeps this invoice on record. It is refused while payments are applied to it.',
    voided: 'Invoice voided with a reversing entry.',
    deleteTitle: 'Delete draft invoice',
    deleteMessage: 'This removes the draft. Posted documents are voided, never deleted.',
  },
  bills: {
    noun: 'bill',
    voidPanel:
      'Voiding posts a reversing entry and keeps this bill on record. It is refused while payments are applied to it.',
    voided: 'Bill voided with a reversing entry.',
    deleteTitle: 'Delete draft bill',
    deleteMessage: 'This removes the draft. Posted documents are voided, never deleted.',
  },
  expenses: {
    noun: 'expense',
    voidPanel: 'Voiding posts a reversing entry and keeps this expense on record.',
    voided: 'Expense voided with a reversing entry.',
    deleteTitle: 'Delete draft expense',
    deleteMessage: 'This removes the draft. Posted expenses are voided, never deleted.',
  },
  payments: {
    noun: 'payment',
    // The payment's own text depends on its type; see the payment editor.
    voidPanel:
      'Voiding posts a reversing entry. The invoices this payment settled owe their balance again.',
    voided: 'Payment voided. The documents it settled owe their balance again.',
    deleteTitle: 'Delete draft payment',
    deleteMessage: 'This removes the draft. Posted payments are voided, never deleted.',
  },
};

export const PAGE_TEXTS: Record<
  DocumentKind,
  { newTitle: string; editTitle: string; editDescription: string }
> = {
  invoices: {
    newTitle: 'New Invoice',
    editTitle: 'Invoice',
    editDescription: 'Draft invoices can be edited; posted ones are voided',
  },
  bills: {
    newTitle: 'New Bill',
    editTitle: 'Bill',
    editDescription: 'Draft bills can be edited; posted ones are voided',
  },
  expenses: {
    newTitle: 'New Expense',
    editTitle: 'Expense',
    editDescription: 'Draft expenses can be edited; posted ones are voided',
  },
  payments: {
    newTitle: 'New Payment',
    editTitle: 'Payment',
    editDescription: 'Draft payments can be edited; posted ones are voided',
  },
};

export const NEW_DESCRIPTION = 'Saved as a draft until you post it';
export const PAYMENT_PREFILL_KEY = 'cln.paymentPrefill';

// The plain-record resources: master data, document lines and allocations, and the journal.
// Each is listed, searched and edited with the shared record pages over the local store.
import type { Column, FieldDef, FieldRules, ResourceDef } from '../../lib/records';
import { JOURNAL_EDITOR } from '../journals/paths';

const text = (key: string, label: string, rules?: FieldRules): FieldDef => ({
  key,
  label,
  kind: 'text',
  rules,
});
const longText = (key: string, label: string): FieldDef => ({ key, label, kind: 'longtext' });
const date = (key: string, label: string): FieldDef => ({ key, label, kind: 'date' });
const check = (key: string, label: string): FieldDef => ({ key, label, kind: 'checkbox' });
const money = (key: string, label: string): FieldDef => ({ key, label, kind: 'money' });
const integer = (key: string, label: string, rules?: FieldRules): FieldDef => ({
  key,
  label,
  kind: 'integer',
  rules,
});
const choice = (
  key: string,
  label: string,
  options: readonly string[] | 'currencies',
  rules?: FieldRules,
): FieldDef => ({ key, label, kind: 'choice', options, rules });

// The fixed sets the server and the document editors rely on.
export const ACCOUNT_TYPES = ['asset', 'liability', 'equity', 'income', 'expense'] as const;
export const ACCOUNT_SUBTYPES = [
  'bank',
  'cash',
  'receivable',
  'current_asset',
  'fixed_asset',
  'payable',
  'tax_payable',
  'current_liability',
  'long_term_liability',
  'owner_equity',
  'retained_earnings',
  'sales',
  'other_income',
  'cost_of_sales',
  'operating_expense',
  'other_expense',
] as const;
export const CONTACT_KINDS = ['customer', 'supplier', 'both'] as const;
export const ITEM_TYPES = ['product', 'service'] as const;
const link = (key: string, label: string, model: string): FieldDef => ({
  key,
  label,
  kind: 'link',
  model,
});

const col = (key: string, label: string, format: Column['format'] = 'text'): Column => ({
  key,
  label,
  format,
});
const created = col('created_at', 'Created', 'relative');

export const accounts: ResourceDef = {
  model: 'accounts',
  title: 'Accounts',
  singular: 'Account',
  fields: [
    text('code', 'Code', { required: true, maxLength: 20 }),
    text('name', 'Name', { required: true, maxLength: 200 }),
    choice('type', 'Type', ACCOUNT_TYPES, { required: true }),
    choice('subtype', 'Subtype', ACCOUNT_SUBTYPES, { maxLength: 60 }),
    check('is_system', 'Is System'),
    check('is_active', 'Is Active'),
    link('parent_id', 'Parent', 'accounts'),
  ],
  columns: [
    col('code', 'Code'),
    col('name', 'Name'),
    col('type', 'Type'),
    col('subtype', 'Subtype'),
    col('is_system', 'Is System', 'boolean'),
    col('is_active', 'Is Active', 'boolean'),
    col('parent_label', 'Parent'),
    created,
  ],
  searchKeys: ['code', 'name', 'type', 'subtype'],
};

export const companies: ResourceDef = {
  model: 'companies',
  title: 'Companies',
  singular: 'Company',
  single: true,
  fields: [
    text('name', 'Name', { required: true, maxLength: 200 }),
    text('legal_name', 'Legal Name'),
    text('tax_id', 'Tax'),
    longText('address', 'Address'),
    text('phone', 'Phone'),
    text('email', 'Email', { format: 'email' }),
    text('base_currency', 'Base Currency', { required: true, format: 'currency' }),
    text('fiscal_year_start', 'Fiscal Year Start', { format: 'monthDay' }),
    date('locked_through', 'Locked Through'),
  ],
  columns: [
    col('name', 'Name'),
    col('legal_name', 'Legal Name'),
    col('tax_id', 'Tax'),
    col('address', 'Address'),
    col('phone', 'Phone'),
    col('email', 'Email'),
    col('base_currency', 'Base Currency'),
    col('fiscal_year_start', 'Fiscal Year Start'),
    col('locked_through', 'Locked Through', 'relative'),
    created,
  ],
  searchKeys: [
    'name',
    'legal_name',
    'tax_id',
    'address',
    'phone',
    'email',
    'base_currency',
    'fiscal_year_start',
  ],
};

export const contacts: ResourceDef = {
  model: 'contacts',
  title: 'Contacts',
  singular: 'Contact',
  fields: [
    choice('kind', 'Kind', CONTACT_KINDS, { required: true }),
    text('name', 'Name', { required: true, maxLength: 200 }),
    text('email', 'Email', { format: 'email' }),
    text('phone', 'Phone'),
    longText('address', 'Address'),
    text('tax_id', 'Tax'),
    choice('default_currency', 'Default Currency', 'currencies', { format: 'currency' }),
    integer('payment_terms_days', 'Payment Terms Days', { min: 0, max: 3650 }),
    check('is_active', 'Is Active'),
  ],
  columns: [
    col('kind', 'Kind'),
    col('name', 'Name'),
    col('email', 'Email'),
    col('phone', 'Phone'),
    col('address', 'Address'),
    col('tax_id', 'Tax'),
    col('default_currency', 'Default Currency'),
    col('payment_terms_days', 'Payment Terms Days'),
    col('is_active', 'Is Active', 'boolean'),
    created,
  ],
  searchKeys: ['kind', 'name', 'email', 'phone', 'address', 'tax_id', 'default_currency'],
};

export const items: ResourceDef = {
  model: 'items',
  title: 'Items',
  singular: 'Item',
  fields: [
    text('sku', 'Sku', { maxLength: 60 }),
    text('name', 'Name', { required: true, maxLength: 200 }),
    choice('type', 'Type', ITEM_TYPES),
    money('unit_price', 'Unit Price'),
    money('unit_cost', 'Unit Cost'),
    link('income_account_id', 'Income Account', 'accounts'),
    link('expense_account_id', 'Expense Account', 'accounts'),
    link('default_tax_rate_id', 'Default Tax Rate', 'tax_rates'),
    check('is_active', 'Is Active'),
  ],
  columns: [
    col('sku', 'Sku'),
    col('name', 'Name'),
    col('type', 'Type'),
    col('unit_price', 'Unit Price', 'money'),
    col('unit_cost', 'Unit Cost', 'money'),
    col('income_account_label', 'Income Account'),
    col('expense_account_label', 'Expense Account'),
    col('default_tax_rate_label', 'Default Tax Rate'),
    col('is_active', 'Is Active', 'boolean'),
    created,
  ],
  searchKeys: ['sku', 'name', 'type'],
};

export const taxRates: ResourceDef = {
  model: 'tax_rates',
  title: 'Tax Rates',
  singular: 'TaxRate',
  fields: [
    text('name', 'Name', { required: true, maxLength: 100 }),
    // Entered as a percentage ("18 %"); stored in basis points (1800) as the server expects.
    { key: 'rate_bps', label: 'Rate', kind: 'percent', rules: { min: 0, max: 100 } },
    link('sales_account_id', 'Sales Account', 'accounts'),
    link('purchase_account_id', 'Purchase Account', 'accounts'),
    check('is_active', 'Is Active'),
  ],
  columns: [
    col('name', 'Name'),
    col('rate_bps', 'Rate Bps'),
    col('sales_account_label', 'Sales Account'),
    col('purchase_account_label', 'Purchase Account'),
    col('is_active', 'Is Active', 'boolean'),
    created,
  ],
  searchKeys: ['name'],
};

export const billLines: ResourceDef = {
  model: 'bill_lines',
  title: 'Bill Lines',
  singular: 'BillLine',
  importable: true,
  fields: [
    text('description', 'Description'),
    integer('quantity', 'Quantity'),
    money('unit_price', 'Unit Price'),
    link('tax_rate_id', 'Tax Rate', 'tax_rates'),
    link('account_id', 'Account', 'accounts'),
    link('bill_id', 'Bill', 'bills'),
  ],
  columns: [
    col('description', 'Description'),
    col('quantity', 'Quantity'),
    col('unit_price', 'Unit Price', 'money'),
    col('tax_rate_label', 'Tax Rate'),
    col('account_label', 'Account'),
    col('bill_label', 'Bill'),
    created,
  ],
  searchKeys: ['description'],
};

export const invoiceLines: ResourceDef = {
  model: 'invoice_lines',
  title: 'Invoice Lines',
  singular: 'InvoiceLine',
  importable: true,
  fields: [
    link('item_id', 'Item', 'items'),
    text('description', 'Description'),
    integer('quantity', 'Quantity'),
    money('unit_price', 'Unit Price'),
    link('tax_rate_id', 'Tax Rate', 'tax_rates'),
    link('account_id', 'Account', 'accounts'),
    link('invoice_id', 'Invoice', 'invoices'),
  ],
  columns: [
    col('item_label', 'Item'),
    col('description', 'Description'),
    col('quantity', 'Quantity'),
    col('unit_price', 'Unit Price', 'money'),
    col('tax_rate_label', 'Tax Rate'),
    col('account_label', 'Account'),
    col('invoice_label', 'Invoice'),
    created,
  ],
  searchKeys: ['description'],
};

export const paymentAllocations: ResourceDef = {
  model: 'payment_allocations',
  title: 'Payment Allocations',
  singular: 'PaymentAllocation',
  importable: true,
  fields: [
    text('document_type', 'Document Type'),
    text('document_id', 'Document'),
    money('amount', 'Amount'),
    link('payment_id', 'Payment', 'payments'),
  ],
  columns: [
    col('document_type', 'Document Type'),
    col('document_id', 'Document'),
    col('amount', 'Amount', 'money'),
    col('payment_label', 'Payment'),
    created,
  ],
  searchKeys: ['document_type', 'document_id'],
};

export const journalEntries: ResourceDef = {
  model: 'journal_entries',
  title: 'Journal Entries',
  singular: 'JournalEntry',
  importable: true,
  editor: JOURNAL_EDITOR,
  fields: [
    text('reference', 'Reference'),
    date('entry_date', 'Entry Date'),
    longText('memo', 'Memo'),
    text('source_type', 'Source Type'),
    text('source_id', 'Source'),
    link('reverses_id', 'Reverses', 'journal_entries'),
  ],
  columns: [
    col('reference', 'Reference'),
    col('entry_date', 'Entry Date', 'relative'),
    col('memo', 'Memo'),
    col('source_type', 'Source Type'),
    col('source_id', 'Source'),
    col('reverses_label', 'Reverses'),
    created,
  ],
  searchKeys: ['reference', 'memo', 'source_type', 'source_id'],
};

export const journalLines: ResourceDef = {
  model: 'journal_lines',
  title: 'Journal Lines',
  singular: 'JournalLine',
  importable: true,
  fields: [
    link('account_id', 'Account', 'accounts'),
    link('contact_id', 'Contact', 'contacts'),
    money('debit', 'Debit'),
    money('credit', 'Credit'),
    text('memo', 'Memo'),
    link('journal_entry_id', 'Journal Entry', 'journal_entries'),
  ],
  columns: [
    col('account_label', 'Account'),
    col('contact_label', 'Contact'),
    col('debit', 'Debit', 'money'),
    col('credit', 'Credit', 'money'),
    col('memo', 'Memo'),
    col('journal_entry_label', 'Journal Entry'),
    created,
  ],
  searchKeys: ['memo'],
};

export const RESOURCES: Record<string, ResourceDef> = Object.fromEntries(
  [
    accounts,
    companies,
    contacts,
    items,
    taxRates,
    billLines,
    invoiceLines,
    paymentAllocations,
    journalEntries,
    journalLines,
  ].map((r) => [r.model, r]),
);

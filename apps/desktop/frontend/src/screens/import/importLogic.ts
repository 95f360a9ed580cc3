// Rules of the import screen: the kinds, when each button may be pressed, and the texts.
import axios from 'axios';
import { errorFromBytes } from '../../lib/api';

export type ImportKindId = 'contacts' | 'items' | 'accounts' | 'tax-rates' | 'opening-balances';

export interface ImportKind {
  id: ImportKindId;
  label: string;
  permission: string;
  /** Cached lists marked stale after an import that wrote rows. */
  refreshes: string[];
  explanation: string;
  columns: string;
}

export const IMPORT_KINDS: ImportKind[] = [
  {
    id: 'contacts',
    label: 'Customers and suppliers',
    permission: 'contacts.create',
    refreshes: ['contacts'],
    explanation:
      'One row per customer or supplier. People already in Corbellane (same name and type) are skipped, never duplicated.',
    columns:
      'kind (customer, supplier or both), name, email, phone, address, tax_id, default_currency, payment_terms_days, is_active',
  },
  {
    id: 'items',
    label: 'Products and services',
    permission: 'items.create',
    refreshes: ['items'],
    explanation:
      "Prices are read in your company's currency, exactly as typed: write 50000 for UGX shillings, 19.99 where the currency has cents.",
    columns:
      'sku, name, type (service or product), unit_price, unit_cost, income_account (code), expense_account (code), default_tax_rate (name), is_active',
  },
  {
    id: 'accounts',
    label: 'Chart of accounts',
    permission: 'accounts.create',
    refreshes: ['accounts'],
    explanation:
      'Add accounts to the chart. A parent account is named by its code and must already exist or appear earlier in the file.',
    columns:
      'code, name, type (asset, liability, equity, income or expense), subtype, parent (code), is_active',
  },
  {
    id: 'tax-rates',
    label: 'Tax rates',
    permission: 'tax_rates.create',
    refreshes: ['tax_rates'],
    explanation:
      'Rates are written as percentages (18 or 7.5). They collect into Tax Payable and reclaim through Tax Recoverable unless you name other accounts.',
    columns: 'name, rate_percent, sales_account (code), purchase_account (code), is_active',
  },
  {
    id: 'opening-balances',
    label: 'Opening balances',
    permission: 'posting.post',
    refreshes: ['journal_entries', 'accounts'],
    explanation:
      'Your balances on the day you start, one row per account with a debit or a credit. They are posted as one journal entry, and only once.',
    columns: 'account_code, debit, credit',
  },
];

export interface ImportProblem {
  row: number;
  field: string;
  message: string;
}

export interface ImportResult {
  total: number;
  valid: number;
  skipped: number;
  applied: boolean;
  errors: ImportProblem[];
  warnings: string[];
  preview: string[][];
}

export const SHOWN_PROBLEMS = 200;

/** "s" unless the count is 1. */
export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

/** The import result with every member checked. */
export function readImportResult(data: unknown): ImportResult {
  const d = (data && typeof data === 'object' ? data : {}) as Record<string, unknown>;
  const int = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const list = (v: unknown) => (Array.isArray(v) ? v : []);
  return {
    total: int(d.total),
    valid: int(d.valid),
    skipped: int(d.skipped),
    applied: d.applied === true,
    errors: list(d.errors)
      .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object')
      .map((e) => ({
        row: int(e.row),
        field: typeof e.field === 'string' ? e.field : '',
        message: typeof e.message === 'string' ? e.message : String(e.message ?? ''),
      })),
    warnings: list(d.warnings).map(String),
    preview: list(d.preview).map((row) => list(row).map((cell) => String(cell ?? ''))),
  };
}

export interface ImportFormState {
  kind: ImportKindId;
  hasFile: boolean;
  date: string;
  sending: boolean;
}

export function canCheck(s: ImportFormState): boolean {
  return s.hasFile && !s.sending && (s.kind !== 'opening-balances' || s.date !== '');
}

/**
 * "Import" is offered only after a check of this very file, before anything was written, when
 * the check found rows ready, when it found no problem or the user chose to leave them out, and
 * for opening balances only with a date.
 */
export function canImport(
  s: ImportFormState & { checked: boolean; result: ImportResult | null; skipErrors: boolean },
): boolean {
  const r = s.result;
  return (
    s.checked &&
    !s.sending &&
    r !== null &&
    !r.applied &&
    r.valid >= 1 &&
    (r.errors.length === 0 || s.skipErrors) &&
    (s.kind !== 'opening-balances' || s.date !== '')
  );
}

export function importButtonLabel(result: ImportResult | null): string {
  return result && result.valid > 0 ? `Import ${plural(result.valid, 'row')}` : 'Import';
}

export function importedNotice(result: ImportResult): string {
  const skipped = result.skipped > 0 ? `; ${result.skipped} already existed and were skipped` : '';
  return `Imported ${plural(result.valid, 'row')}${skipped}.`;
}

/** Error text of the import screen. */
export function importErrorText(failure: unknown): string {
  if (axios.isAxiosError(failure)) {
    const response = failure.response;
    if (!response) return 'Cannot reach the server.';
    const fromBytes = errorFromBytes(response.data);
    if (fromBytes) return fromBytes;
    const message = (response.data as { error?: { message?: unknown } } | undefined)?.error
      ?.message;
    if (typeof message === 'string' && message !== '') return message;
    return `The server refused the request (${response.status})`;
  }
  if (failure instanceof Error && failure.message) return failure.message;
  return 'Something went wrong';
}

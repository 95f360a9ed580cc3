// Rules of the bank reconciliation screen: the answers it reads, the CSV mapping it proposes,
// and when each action may be taken. Balances and differences come from the server.
import type { Money } from '../../lib/types';

export interface StatementLine {
  id: string;
  date: string;
  description: string;
  reference: string;
  amount: Money;
  matched_journal_line_ids: string[];
}

export interface Movement {
  journal_line_id: string;
  journal_entry_id: string;
  date: string;
  amount: Money;
  reference: string;
  memo: string;
  source_type: string;
  contact_name: string;
  matched: boolean;
}

export interface Proposal {
  line_id: string;
  journal_line_ids: string[];
}

export interface Reconciliation {
  id: string;
  statement_date: string;
  opening_balance: Money;
  closing_balance: Money;
  undone_at: string | null;
  cleared_count: number;
}

export interface CsvMapping {
  date: string;
  description: string;
  reference: string;
  amount: string;
  debit: string;
  credit: string;
  date_format: string;
  decimal_separator: string;
}

export interface Workspace {
  account: { id: string; name: string; code: string };
  currency: string;
  lines: StatementLine[];
  movements: Movement[];
  proposals: Proposal[];
  csv_mapping: CsvMapping | null;
  last_reconciliation: Reconciliation | null;
}

/** What the server read from a statement file before importing it. */
export interface Preview {
  format: 'ofx' | 'csv';
  columns: string[];
  rows: string[][];
}

export interface Summary {
  opening_balance: Money;
  cleared: Money;
  cleared_count: number;
  closing_balance: Money;
  difference: Money;
  first: boolean;
}

export const DATE_FORMATS = [
  'YYYY-MM-DD',
  'DD/MM/YYYY',
  'MM/DD/YYYY',
  'DD.MM.YYYY',
  'DD-MM-YYYY',
  'YYYY/MM/DD',
];

const GUESSES: [keyof CsvMapping, RegExp][] = [
  ['date', /date|posted|booking/i],
  ['description', /desc|detail|narrat|payee|particular|memo/i],
  ['reference', /ref|cheque|check/i],
  ['amount', /^amount$|^value$|^sum$/i],
  ['debit', /debit|withdraw|money out|paid out/i],
  ['credit', /credit|deposit|money in|paid in/i],
];

/** A first mapping for a file's columns: the stored one, else names that say what they hold. */
export function proposeMapping(columns: string[], stored: CsvMapping | null): CsvMapping {
  const fits = (name: string) => name === '' || columns.includes(name);
  if (
    stored &&
    [
      stored.date,
      stored.description,
      stored.reference,
      stored.amount,
      stored.debit,
      stored.credit,
    ].every(fits)
  ) {
    return stored;
  }
  const mapping: CsvMapping = {
    date: '',
    description: '',
    reference: '',
    amount: '',
    debit: '',
    credit: '',
    date_format: stored?.date_format ?? 'YYYY-MM-DD',
    decimal_separator: stored?.decimal_separator ?? '.',
  };
  const used = new Set<string>();
  for (const [key, pattern] of GUESSES) {
    const column = columns.find((c) => !used.has(c) && pattern.test(c.trim()));
    if (column) {
      mapping[key] = column;
      used.add(column);
    }
  }
  if (mapping.amount) {
    mapping.debit = '';
    mapping.credit = '';
  }
  return mapping;
}

/** Whether the mapping names enough columns to read a statement. */
export function mappingComplete(m: CsvMapping): boolean {
  if (!m.date || !m.description) return false;
  return m.amount !== '' ? m.debit === '' && m.credit === '' : m.debit !== '' && m.credit !== '';
}

/** The amounts of the chosen movements added together, in minor units. */
export function chosenTotal(movements: Movement[], chosen: Set<string>): number {
  return movements
    .filter((m) => chosen.has(m.journal_line_id))
    .reduce((sum, m) => sum + m.amount.amount, 0);
}

/** The movement kinds a statement line may be turned into: money in cannot be an expense. */
export function movementKinds(line: StatementLine): { id: string; label: string }[] {
  return line.amount.amount > 0
    ? [
        { id: 'payment', label: 'Payment received for an invoice' },
        { id: 'transfer', label: 'Transfer' },
      ]
    : [
        { id: 'expense', label: 'Expense' },
        { id: 'payment', label: 'Payment of a bill' },
        { id: 'transfer', label: 'Transfer' },
      ];
}

/** Finishing needs a statement date, a summary for it and a difference of exactly zero. */
export function canFinish(summary: Summary | null | undefined, busy: boolean): boolean {
  return !busy && !!summary && summary.difference.amount === 0 && summary.cleared_count > 0;
}

export function describeMovement(m: Movement): string {
  return [m.reference, m.contact_name || m.memo].filter((s) => s !== '').join(' · ');
}

/** A choice of the "create the missing movement" target select. */
export interface Choice {
  value: string;
  label: string;
}

type Listed = Record<string, unknown>;

/** The label of the target select: the document or account the new movement goes to. */
export function createTargetLabel(kind: string, line: StatementLine): string {
  if (kind === 'payment') return line.amount.amount > 0 ? 'Invoice' : 'Bill';
  return kind === 'expense' ? 'Expense account' : 'Other account';
}

/** Posted documents that still have something outstanding, named by number and amount. */
export function documentChoices(documents: readonly Listed[], format: (m: Money) => string) {
  return documents
    .filter((d) => Number((d.outstanding as Money | undefined)?.amount ?? 0) > 0)
    .map((d): Choice => ({
      value: String(d.id),
      label: `${String(d.number ?? '')} · ${format(d.outstanding as Money)} outstanding`,
    }));
}

/**
 * Active accounts other than the bank account itself (expense accounts only for an expense),
 * by code and name in code order.
 */
export function accountChoices(accounts: readonly Listed[], kind: string, bankAccountId: string) {
  return accounts
    .filter(
      (a) =>
        a.is_active !== false &&
        a.id !== bankAccountId &&
        (kind === 'expense' ? a.type === 'expense' : true),
    )
    .map((a): Choice => ({
      value: String(a.id),
      label: `${String(a.code ?? '')} ${String(a.name ?? '')}`,
    }))
    .sort((a, b) => a.label.localeCompare(b.label, undefined, { numeric: true }));
}

/** Chosen movements match a line only when it has none yet and they add up to it exactly. */
export function canMatchChosen(
  line: StatementLine,
  movements: Movement[],
  chosen: Set<string>,
  busy: boolean,
): boolean {
  return (
    !busy &&
    chosen.size > 0 &&
    line.matched_journal_line_ids.length === 0 &&
    chosenTotal(movements, chosen) === line.amount.amount
  );
}

export function confirmedText(count: number): string {
  return `Confirmed ${count} proposed ${count === 1 ? 'match' : 'matches'}.`;
}

/** One statement file imported into an account, as the server lists it. */
export interface StatementImport {
  id: string;
  file_name: string;
  format: string;
  added: number;
  skipped: number;
  created_at: string;
  /** Its lines now, and how many of them are matched or cleared by a reconciliation. */
  lines: number;
  matched: number;
  reconciled: number;
}

/** "1 line", "3 lines". */
export const linesText = (n: number) => `${n} ${n === 1 ? 'line' : 'lines'}`;

/** Why an import cannot be taken back, or null when it can. */
export function importInUse(imp: StatementImport): string | null {
  if (imp.reconciled > 0) return `${linesText(imp.reconciled)} cleared by a reconciliation`;
  if (imp.matched > 0) return `${linesText(imp.matched)} matched to movements`;
  return null;
}

export function removedText(imp: Pick<StatementImport, 'file_name'>, removed: number): string {
  return `Removed ${linesText(removed)} imported from ${imp.file_name || 'the file'}.`;
}

/** The import's answer as a notice; lines already imported are counted apart. */
export function importedText(answer: { added?: number; skipped?: number }): string {
  return `Imported ${answer.added ?? 0} statement lines${
    answer.skipped ? ` (${answer.skipped} already there)` : ''
  }.`;
}

/** The chosen movements with one more, or one fewer; the given set is left as it was. */
export function withChoice(chosen: Set<string>, id: string, on: boolean): Set<string> {
  const next = new Set(chosen);
  if (on) next.add(id);
  else next.delete(id);
  return next;
}

// The owner's figures on the dashboard: cash and bank, receivables and payables with what is
// overdue, this month's and this year's income, expenses and profit, and the invoices due soon.
// Online they come from the server's reports; offline they are worked out from the local copy of
// the books by the same rules the reports follow (balanced entries only, one currency).
import { asText, type Row } from '../../lib/records';

export const DUE_SOON_DAYS = 14;
export const DUE_SOON_LIMIT = 8;

export interface PeriodFigures {
  income: number;
  expenses: number;
  profit: number;
}

export interface DueInvoice {
  id: string;
  number: string;
  contact: string;
  due_date: string;
  outstanding: number;
}

export interface BusinessFigures {
  currency: string;
  cash: number;
  receivables: { total: number; overdue: number };
  payables: { total: number; overdue: number };
  month: PeriodFigures;
  year: PeriodFigures;
  dueSoon: DueInvoice[];
}

// ---- dates ------------------------------------------------------------------------------

const pad = (n: number) => String(n).padStart(2, '0');

export function dateText(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function monthStart(today: string): string {
  return `${today.slice(0, 8)}01`;
}

/** The first day of the financial year holding `today`; `fiscalStart` is "MM-DD" ("01-01"). */
export function yearStart(today: string, fiscalStart: string | null | undefined): string {
  const mmdd = /^\d{2}-\d{2}$/.test(fiscalStart ?? '') ? (fiscalStart as string) : '01-01';
  const year = Number(today.slice(0, 4));
  const thisYear = `${year}-${mmdd}`;
  return thisYear <= today ? thisYear : `${year - 1}-${mmdd}`;
}

/** Whole days from `from` to `to` (both YYYY-MM-DD), by the calendar. */
export function daysBetween(from: string, to: string): number {
  const a = Date.UTC(+from.slice(0, 4), +from.slice(5, 7) - 1, +from.slice(8, 10));
  const b = Date.UTC(+to.slice(0, 4), +to.slice(5, 7) - 1, +to.slice(8, 10));
  return Math.round((b - a) / 86_400_000);
}

const isDate = (text: string) => /^\d{4}-\d{2}-\d{2}$/.test(text);

// ---- from the server's reports ----------------------------------------------------------

const num = (value: unknown): number => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};
const list = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value) ? value.filter((v) => v && typeof v === 'object') : [];

export interface ReportAnswers {
  balanceSheet: Record<string, unknown>;
  receivables: Record<string, unknown>;
  payables: Record<string, unknown>;
  month: Record<string, unknown>;
  year: Record<string, unknown>;
}

function periodFromReport(pnl: Record<string, unknown>): PeriodFigures {
  const income = num(pnl.total_income);
  const expenses = num(pnl.total_cost_of_sales) + num(pnl.total_expenses);
  return { income, expenses, profit: num(pnl.net_profit) };
}

/** What is owed and how much of it is past its due date (every column after "Current"). */
function agingTotals(aging: Record<string, unknown>) {
  const total = num(aging.total);
  const buckets = Array.isArray(aging.buckets) ? aging.buckets : [];
  return { total, overdue: total - num(buckets[0]) };
}

/**
 * The figures from the reports. Cash and bank is the balance sheet's asset lines on the accounts
 * the chart marks as cash or bank (`cashAccountIds`, from the local accounts).
 */
export function figuresFromReports(
  answers: ReportAnswers,
  cashAccountIds: ReadonlySet<string>,
): BusinessFigures {
  const cash = list(answers.balanceSheet.assets)
    .filter((line) => cashAccountIds.has(asText(line.account_id)))
    .reduce((sum, line) => sum + num(line.amount), 0);
  const dueSoon: DueInvoice[] = [];
  for (const row of list(answers.receivables.rows)) {
    for (const doc of list(row.documents)) {
      const days = num(doc.days_overdue);
      if (days > 0 || days < -DUE_SOON_DAYS || num(doc.outstanding) <= 0) continue;
      dueSoon.push({
        id: asText(doc.id),
        number: asText(doc.number),
        contact: asText(row.name),
        due_date: asText(doc.due_date).slice(0, 10),
        outstanding: num(doc.outstanding),
      });
    }
  }
  return {
    currency: asText(answers.balanceSheet.currency) || asText(answers.month.currency),
    cash,
    receivables: agingTotals(answers.receivables),
    payables: agingTotals(answers.payables),
    month: periodFromReport(answers.month),
    year: periodFromReport(answers.year),
    dueSoon: sortDue(dueSoon),
  };
}

function sortDue(invoices: DueInvoice[]): DueInvoice[] {
  return invoices
    .sort((a, b) => a.due_date.localeCompare(b.due_date) || a.number.localeCompare(b.number))
    .slice(0, DUE_SOON_LIMIT);
}

// ---- from the local copy ----------------------------------------------------------------

export interface LocalBooks {
  accounts: readonly Row[];
  entries: readonly Row[];
  lines: readonly Row[];
  invoices: readonly Row[];
  bills: readonly Row[];
  contacts: readonly Row[];
}

function money(value: unknown): { amount: number; currency: string } | null {
  if (!value || typeof value !== 'object') return null;
  const m = value as { amount?: unknown; currency?: unknown };
  const amount = Number(m.amount);
  if (!Number.isFinite(amount)) return null;
  return { amount, currency: asText(m.currency) };
}

export function isCashAccount(account: Row): boolean {
  const subtype = asText(account.subtype);
  return asText(account.type) === 'asset' && (subtype === 'cash' || subtype === 'bank');
}

interface Posting {
  date: string;
  accountId: string;
  net: number; // debit - credit
}

/**
 * The postings in `currency` of entries that balance in every currency, as the reports count
 * them: an entry whose lines do not balance is left out whole.
 */
export function ledgerPostings(
  entries: readonly Row[],
  lines: readonly Row[],
  currency: string,
): Posting[] {
  const dates = new Map<string, string>();
  for (const e of entries) dates.set(asText(e.id), asText(e.entry_date).slice(0, 10));
  const balance = new Map<string, number>();
  const raw: (Posting & { entry: string; currency: string })[] = [];
  for (const line of lines) {
    const entry = asText(line.journal_entry_id);
    const date = dates.get(entry);
    if (date === undefined) continue;
    const debit = money(line.debit);
    const credit = money(line.credit);
    const cur = debit?.currency || credit?.currency || '';
    const net = (debit?.amount ?? 0) - (credit?.amount ?? 0);
    const key = `${entry}|${cur}`;
    balance.set(key, (balance.get(key) ?? 0) + net);
    raw.push({ entry, currency: cur, date, accountId: asText(line.account_id), net });
  }
  const unbalanced = new Set<string>();
  for (const [key, value] of balance) if (value !== 0) unbalanced.add(key.split('|')[0]);
  return raw
    .filter((p) => p.currency === currency && !unbalanced.has(p.entry))
    .map(({ date, accountId, net }) => ({ date, accountId, net }));
}

function periodFromLedger(
  postings: readonly Posting[],
  types: Map<string, string>,
  from: string,
  to: string,
): PeriodFigures {
  let income = 0;
  let expenses = 0;
  for (const p of postings) {
    if (p.date < from || p.date > to) continue;
    const type = types.get(p.accountId);
    if (type === 'income') income -= p.net;
    else if (type === 'expense') expenses += p.net;
  }
  return { income, expenses, profit: income - expenses };
}

function owed(documents: readonly Row[], currency: string, today: string) {
  let total = 0;
  let overdue = 0;
  for (const doc of documents) {
    if (asText(doc.status) !== 'posted') continue;
    const outstanding = money(doc.outstanding);
    if (!outstanding || outstanding.amount <= 0 || outstanding.currency !== currency) continue;
    total += outstanding.amount;
    const due = asText(doc.due_date).slice(0, 10);
    if (isDate(due) && due < today) overdue += outstanding.amount;
  }
  return { total, overdue };
}

/** The figures worked out from the local copy, in the company's base currency. */
export function figuresFromLocal(
  books: LocalBooks,
  currency: string,
  today: string,
  fiscalStart: string | null | undefined,
): BusinessFigures {
  const types = new Map(books.accounts.map((a) => [asText(a.id), asText(a.type)]));
  const cashIds = new Set(books.accounts.filter(isCashAccount).map((a) => asText(a.id)));
  const postings = ledgerPostings(books.entries, books.lines, currency);
  const cash = postings
    .filter((p) => p.date <= today && cashIds.has(p.accountId))
    .reduce((sum, p) => sum + p.net, 0);

  const names = new Map(books.contacts.map((c) => [asText(c.id), asText(c.name)]));
  const dueSoon: DueInvoice[] = [];
  for (const inv of books.invoices) {
    if (asText(inv.status) !== 'posted') continue;
    const outstanding = money(inv.outstanding);
    if (!outstanding || outstanding.amount <= 0 || outstanding.currency !== currency) continue;
    const due = asText(inv.due_date).slice(0, 10);
    if (!isDate(due)) continue;
    const days = daysBetween(today, due);
    if (days < 0 || days > DUE_SOON_DAYS) continue;
    dueSoon.push({
      id: asText(inv.id),
      number: asText(inv.number),
      contact: names.get(asText(inv.contact_id)) ?? '',
      due_date: due,
      outstanding: outstanding.amount,
    });
  }

  return {
    currency,
    cash,
    receivables: owed(books.invoices, currency, today),
    payables: owed(books.bills, currency, today),
    month: periodFromLedger(postings, types, monthStart(today), today),
    year: periodFromLedger(postings, types, yearStart(today, fiscalStart), today),
    dueSoon: sortDue(dueSoon),
  };
}

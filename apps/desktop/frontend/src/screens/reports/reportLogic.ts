// Rules of the reports screen: the six kinds, the request parameters, export file names and the
// aging column of a document. The server computes the reports; these only ask and place.

export type ReportId =
  | 'trial-balance'
  | 'profit-and-loss'
  | 'balance-sheet'
  | 'general-ledger'
  | 'aging/receivables'
  | 'aging/payables';

export interface ReportKind {
  id: ReportId;
  label: string;
  period: 'as-of' | 'range';
  needsAccount: boolean;
}

export const REPORT_KINDS: ReportKind[] = [
  { id: 'trial-balance', label: 'Trial balance', period: 'as-of', needsAccount: false },
  { id: 'profit-and-loss', label: 'Profit & loss', period: 'range', needsAccount: false },
  { id: 'balance-sheet', label: 'Balance sheet', period: 'as-of', needsAccount: false },
  { id: 'general-ledger', label: 'General ledger', period: 'range', needsAccount: true },
  { id: 'aging/receivables', label: 'Receivables aging', period: 'as-of', needsAccount: false },
  { id: 'aging/payables', label: 'Payables aging', period: 'as-of', needsAccount: false },
];

export function reportKind(id: ReportId): ReportKind {
  return REPORT_KINDS.find((k) => k.id === id) ?? REPORT_KINDS[0];
}

export interface ReportState {
  asOf: string;
  from: string;
  to: string;
  currency: string;
  accountId: string | null;
}

export type ReportParams = Record<string, string>;

/**
 * The request parameters: the currency only when it is a full three-letter code (else the server
 * uses the base currency), the period of the kind, and the account for the general ledger.
 */
export function reportParams(kind: ReportKind, state: ReportState): ReportParams {
  const params: ReportParams = {};
  if (state.currency.length === 3) params.currency = state.currency;
  if (kind.period === 'as-of') {
    if (state.asOf) params.as_of = state.asOf;
  } else {
    if (state.from) params.from = state.from;
    if (state.to) params.to = state.to;
  }
  if (kind.needsAccount && state.accountId) params.account_id = state.accountId;
  return params;
}

/** True when the report can be asked for: the general ledger needs its account. */
export function reportReady(kind: ReportKind, state: ReportState): boolean {
  return !kind.needsAccount || !!state.accountId;
}

export type ExportFormat = 'xlsx' | 'pdf';

/** "trial-balance-2025-03-31.xlsx", "general-ledger-start-to-2025-03-31.pdf". */
export function exportFileName(kind: ReportKind, state: ReportState, format: ExportFormat): string {
  const period = kind.period === 'as-of' ? state.asOf : `${state.from || 'start'}-to-${state.to}`;
  return `${kind.id.replace('/', '-')}-${period}.${format}`;
}

export const AGING_COLUMNS = 5;

/** Column of an overdue document: not yet due, 1–30, 31–60, 61–90, over 90 days. */
export function agingColumn(daysOverdue: number): number {
  if (!(daysOverdue > 0)) return 0;
  if (daysOverdue <= 30) return 1;
  if (daysOverdue <= 60) return 2;
  if (daysOverdue <= 90) return 3;
  return 4;
}

// ---- Answers, read defensively ----

export interface ReportLine {
  account_id: string;
  code: string;
  name: string;
  amount: number;
}

export interface TrialBalance {
  currency: string;
  as_of: string;
  balanced: boolean;
  rows: { account_id: string; code: string; name: string; debit: number; credit: number }[];
  total_debit: number;
  total_credit: number;
}

export interface ProfitAndLoss {
  currency: string;
  income: ReportLine[];
  cost_of_sales: ReportLine[];
  expenses: ReportLine[];
  total_income: number;
  total_cost_of_sales: number;
  gross_profit: number;
  total_expenses: number;
  net_profit: number;
}

export interface BalanceSheet {
  currency: string;
  balanced: boolean;
  assets: ReportLine[];
  liabilities: ReportLine[];
  equity: ReportLine[];
  total_assets: number;
  total_liabilities: number;
  current_earnings: number;
  total_equity: number;
}

export interface LedgerLine {
  entry_id: string;
  date: string;
  reference: string;
  contact: string;
  memo: string;
  debit: number;
  credit: number;
  balance: number;
}

export interface GeneralLedger {
  currency: string;
  from: string;
  to: string;
  opening: number;
  lines: LedgerLine[];
  total_debit: number;
  total_credit: number;
  closing: number;
  normal: string;
}

export interface AgingDocument {
  id: string;
  number: string;
  due_date: string;
  days_overdue: number;
  outstanding: number;
}

export interface AgingRow {
  contact_id: string;
  name: string;
  buckets: number[];
  total: number;
  documents: AgingDocument[];
}

export interface Aging {
  kind: string;
  currency: string;
  labels: string[];
  rows: AgingRow[];
  buckets: number[];
  total: number;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {};
const text = (v: unknown) =>
  typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.map(obj) : []);
const five = (v: unknown) =>
  Array.from({ length: AGING_COLUMNS }, (_, i) => num(Array.isArray(v) ? v[i] : undefined));

const line = (l: Obj): ReportLine => ({
  account_id: text(l.account_id),
  code: text(l.code),
  name: text(l.name),
  amount: num(l.amount),
});

export function readTrialBalance(data: unknown): TrialBalance {
  const d = obj(data);
  return {
    currency: text(d.currency),
    as_of: text(d.as_of),
    balanced: d.balanced !== false,
    rows: list(d.rows).map((r) => ({
      account_id: text(r.account_id),
      code: text(r.code),
      name: text(r.name),
      debit: num(r.debit),
      credit: num(r.credit),
    })),
    total_debit: num(d.total_debit),
    total_credit: num(d.total_credit),
  };
}

export function readProfitAndLoss(data: unknown): ProfitAndLoss {
  const d = obj(data);
  return {
    currency: text(d.currency),
    income: list(d.income).map(line),
    cost_of_sales: list(d.cost_of_sales).map(line),
    expenses: list(d.expenses).map(line),
    total_income: num(d.total_income),
    total_cost_of_sales: num(d.total_cost_of_sales),
    gross_profit: num(d.gross_profit),
    total_expenses: num(d.total_expenses),
    net_profit: num(d.net_profit),
  };
}

export function readBalanceSheet(data: unknown): BalanceSheet {
  const d = obj(data);
  return {
    currency: text(d.currency),
    balanced: d.balanced !== false,
    assets: list(d.assets).map(line),
    liabilities: list(d.liabilities).map(line),
    equity: list(d.equity).map(line),
    total_assets: num(d.total_assets),
    total_liabilities: num(d.total_liabilities),
    current_earnings: num(d.current_earnings),
    total_equity: num(d.total_equity),
  };
}

export function readGeneralLedger(data: unknown): GeneralLedger {
  const d = obj(data);
  return {
    currency: text(d.currency),
    from: text(d.from),
    to: text(d.to),
    opening: num(d.opening),
    lines: list(d.lines).map((l) => ({
      entry_id: text(l.entry_id),
      date: text(l.date),
      reference: text(l.reference),
      contact: text(l.contact),
      memo: text(l.memo),
      debit: num(l.debit),
      credit: num(l.credit),
      balance: num(l.balance),
    })),
    total_debit: num(d.total_debit),
    total_credit: num(d.total_credit),
    closing: num(d.closing),
    normal: text(d.normal),
  };
}

export function readAging(data: unknown): Aging {
  const d = obj(data);
  const labels = Array.isArray(d.labels) ? d.labels.map(text) : [];
  return {
    kind: text(d.kind),
    currency: text(d.currency),
    labels: Array.from({ length: AGING_COLUMNS }, (_, i) => labels[i] ?? ''),
    rows: list(d.rows).map((r) => ({
      contact_id: text(r.contact_id),
      name: text(r.name),
      buckets: five(r.buckets),
      total: num(r.total),
      documents: list(r.documents).map((doc) => ({
        id: text(doc.id),
        number: text(doc.number),
        due_date: text(doc.due_date),
        days_overdue: num(doc.days_overdue),
        outstanding: num(doc.outstanding),
      })),
    })),
    buckets: five(d.buckets),
    total: num(d.total),
  };
}

/** The description of a ledger line: contact and memo, empty parts left out. */
export function ledgerDescription(l: Pick<LedgerLine, 'contact' | 'memo'>): string {
  return [l.contact, l.memo].filter((p) => p !== '').join(' ');
}

import { describe, expect, it } from 'vitest';
import {
  daysBetween,
  figuresFromLocal,
  figuresFromReports,
  yearStart,
  type LocalBooks,
} from './businessFigures';

const ugx = (amount: number) => ({ amount, currency: 'UGX' });
const usd = (amount: number) => ({ amount, currency: 'USD' });

describe('periods', () => {
  it.each([
    ['2025-06-15', '01-01', '2025-01-01'],
    ['2025-06-15', '07-01', '2024-07-01'],
    ['2025-07-01', '07-01', '2025-07-01'],
    ['2025-06-15', '', '2025-01-01'],
    ['2025-06-15', 'garbage', '2025-01-01'],
  ])('on %s with the year starting %j, the year began %s', (today, start, begun) => {
    expect(yearStart(today, start)).toBe(begun);
  });

  it('counts calendar days across months and years', () => {
    expect(daysBetween('2024-12-30', '2025-01-02')).toBe(3);
    expect(daysBetween('2025-03-10', '2025-03-01')).toBe(-9);
  });
});

// A small set of books on 2025-06-15: one balanced opening entry, a month's sale and rent,
// an older sale, an unbalanced entry typed by hand (left out), and one in another currency.
const entry = (id: string, entry_date: string) => ({ id, entry_date });
const line = (entry: string, account: string, debit: number, credit: number, money = ugx) => ({
  id: `${entry}-${account}-${debit}-${credit}`,
  journal_entry_id: entry,
  account_id: account,
  debit: money(debit),
  credit: money(credit),
});
const books: LocalBooks = {
  accounts: [
    { id: 'bank', type: 'asset', subtype: 'bank' },
    { id: 'cash', type: 'asset', subtype: 'cash' },
    { id: 'ar', type: 'asset', subtype: 'accounts_receivable' },
    { id: 'equity', type: 'equity', subtype: 'owner_equity' },
    { id: 'sales', type: 'income', subtype: 'sales' },
    { id: 'cogs', type: 'expense', subtype: 'cost_of_sales' },
    { id: 'rent', type: 'expense', subtype: 'operating' },
  ],
  entries: [
    entry('open', '2025-01-01'),
    entry('march', '2025-03-05'),
    entry('june', '2025-06-02'),
    entry('typo', '2025-06-03'),
    entry('dollars', '2025-06-04'),
    entry('future', '2025-06-20'),
    entry('last-year', '2024-11-30'),
  ],
  lines: [
    line('open', 'bank', 1_000_000, 0),
    line('open', 'equity', 0, 1_000_000),
    line('march', 'ar', 300_000, 0),
    line('march', 'sales', 0, 300_000),
    line('june', 'cash', 120_000, 0),
    line('june', 'sales', 0, 120_000),
    line('june', 'cogs', 20_000, 0),
    line('june', 'rent', 50_000, 0),
    line('june', 'bank', 0, 70_000),
    line('typo', 'bank', 999, 0),
    line('dollars', 'bank', 500, 0, usd),
    line('dollars', 'sales', 0, 500, usd),
    line('future', 'bank', 7, 0),
    line('future', 'sales', 0, 7),
    line('last-year', 'rent', 40_000, 0),
    line('last-year', 'bank', 0, 40_000),
  ],
  invoices: [
    { id: 'i1', number: 'INV-1', status: 'posted', contact_id: 'c1', due_date: '2025-06-01', outstanding: ugx(300_000) },
    { id: 'i2', number: 'INV-2', status: 'posted', contact_id: 'c2', due_date: '2025-06-29', outstanding: ugx(80_000) },
    { id: 'i3', number: 'INV-3', status: 'posted', contact_id: 'c1', due_date: '2025-06-15', outstanding: ugx(10_000) },
    { id: 'i4', number: 'INV-4', status: 'posted', contact_id: 'c1', due_date: '2025-06-30', outstanding: ugx(5) },
    { id: 'i5', number: 'INV-5', status: 'draft', contact_id: 'c1', due_date: '2025-06-16', outstanding: ugx(1) },
    { id: 'i6', number: 'INV-6', status: 'posted', contact_id: 'c1', due_date: '2025-06-16', outstanding: ugx(0) },
    { id: 'i7', number: 'INV-7', status: 'posted', contact_id: 'c1', due_date: '2025-06-16', outstanding: usd(900) },
  ],
  bills: [
    { id: 'b1', status: 'posted', due_date: '2025-06-10', outstanding: ugx(45_000) },
    { id: 'b2', status: 'posted', due_date: '2025-07-10', outstanding: ugx(15_000) },
    { id: 'b3', status: 'void', due_date: '2025-01-10', outstanding: ugx(99) },
  ],
  contacts: [
    { id: 'c1', name: 'Acme' },
    { id: 'c2', name: 'Globex' },
  ],
}; // prettier-ignore

describe('figures from the local copy', () => {
  const figures = figuresFromLocal(books, 'UGX', '2025-06-15', '01-01');

  it('counts cash and bank from balanced entries up to today, in the base currency only', () => {
    // 1,000,000 opening + 120,000 cash - 70,000 paid out - 40,000 last year.
    expect(figures.cash).toBe(1_010_000);
    expect(figures.currency).toBe('UGX');
  });

  it('splits income, expenses and profit by month and by financial year', () => {
    expect(figures.month).toEqual({ income: 120_000, expenses: 70_000, profit: 50_000 });
    expect(figures.year).toEqual({ income: 420_000, expenses: 70_000, profit: 350_000 });
    const fromJuly = figuresFromLocal(books, 'UGX', '2025-06-15', '07-01');
    expect(fromJuly.year).toEqual({ income: 420_000, expenses: 110_000, profit: 310_000 });
  });

  it('owes what posted documents still have outstanding, overdue after their due date', () => {
    expect(figures.receivables).toEqual({ total: 390_005, overdue: 300_000 });
    expect(figures.payables).toEqual({ total: 60_000, overdue: 45_000 });
  });

  it('lists unpaid invoices due from today to two weeks ahead, soonest first', () => {
    expect(figures.dueSoon).toEqual([
      { id: 'i3', number: 'INV-3', contact: 'Acme', due_date: '2025-06-15', outstanding: 10_000 },
      { id: 'i2', number: 'INV-2', contact: 'Globex', due_date: '2025-06-29', outstanding: 80_000 },
    ]);
  });
});

describe('figures from the reports', () => {
  it('reads cash, agings, both periods and the invoices due soon', () => {
    const figures = figuresFromReports(
      {
        balanceSheet: {
          currency: 'UGX',
          assets: [
            { account_id: 'bank', amount: 700 },
            { account_id: 'cash', amount: 50 },
            { account_id: 'ar', amount: 9_000 },
          ],
        },
        receivables: {
          total: 1_000,
          buckets: [600, 400, 0, 0, 0],
          rows: [
            {
              name: 'Acme',
              documents: [
                { id: 'i1', number: 'INV-1', due_date: '2025-06-20', days_overdue: -5, outstanding: 600 },
                { id: 'i2', number: 'INV-2', due_date: '2025-06-01', days_overdue: 14, outstanding: 400 },
                { id: 'i3', number: 'INV-3', due_date: '2025-07-30', days_overdue: -45, outstanding: 1 },
              ],
            },
          ],
        },
        payables: { total: 300, buckets: [300, 0, 0, 0, 0], rows: [] },
        month: { total_income: 900, total_cost_of_sales: 100, total_expenses: 250, net_profit: 550 },
        year: { total_income: 5_000, total_cost_of_sales: 0, total_expenses: 6_000, net_profit: -1_000 },
      },
      new Set(['bank', 'cash']),
    ); // prettier-ignore
    expect(figures).toEqual({
      currency: 'UGX',
      cash: 750,
      receivables: { total: 1_000, overdue: 400 },
      payables: { total: 300, overdue: 0 },
      month: { income: 900, expenses: 350, profit: 550 },
      year: { income: 5_000, expenses: 6_000, profit: -1_000 },
      dueSoon: [
        { id: 'i1', number: 'INV-1', contact: 'Acme', due_date: '2025-06-20', outstanding: 600 },
      ],
    });
  });
});

import { describe, expect, it } from 'vitest';
import {
  agingColumn,
  exportFileName,
  ledgerDescription,
  readAging,
  reportKind,
  reportParams,
  reportReady,
  type ReportState,
} from './reportLogic';

const STATE: ReportState = {
  asOf: '2025-03-31',
  from: '',
  to: '2025-03-31',
  currency: '',
  accountId: null,
};

describe('aging column of a document', () => {
  it.each<[number, number]>([
    [-5, 0],
    [0, 0],
    [1, 1],
    [30, 1],
    [31, 2],
    [60, 2],
    [61, 3],
    [90, 3],
    [91, 4],
    [400, 4],
  ])('%d days overdue go in column %d', (days, column) => {
    expect(agingColumn(days)).toBe(column);
  });
});

describe('report parameters', () => {
  it.each<[string, string, Partial<ReportState>, Record<string, string>]>([
    ['as-of report', 'trial-balance', {}, { as_of: '2025-03-31' }],
    [
      'a one-letter currency is not sent',
      'balance-sheet',
      { currency: 'U' },
      { as_of: '2025-03-31' },
    ],
    [
      'a two-letter currency is not sent',
      'balance-sheet',
      { currency: 'US' },
      { as_of: '2025-03-31' },
    ],
    [
      'a full code is',
      'aging/payables',
      { currency: 'USD' },
      { currency: 'USD', as_of: '2025-03-31' },
    ],
    ['range without a start', 'profit-and-loss', {}, { to: '2025-03-31' }],
    [
      'range with a start',
      'profit-and-loss',
      { from: '2025-01-01' },
      { from: '2025-01-01', to: '2025-03-31' },
    ],
    ['ledger without an account', 'general-ledger', {}, { to: '2025-03-31' }],
    [
      'ledger with an account',
      'general-ledger',
      { accountId: 'a1' },
      { to: '2025-03-31', account_id: 'a1' },
    ],
    [
      'no account outside the ledger',
      'trial-balance',
      { accountId: 'a1' },
      { as_of: '2025-03-31' },
    ],
  ])('%s', (_, id, over, params) => {
    expect(reportParams(reportKind(id as never), { ...STATE, ...over })).toEqual(params);
  });

  it('holds the ledger back until an account is chosen', () => {
    const ledger = reportKind('general-ledger');
    expect(reportReady(ledger, STATE)).toBe(false);
    expect(reportReady(ledger, { ...STATE, accountId: 'a1' })).toBe(true);
    expect(reportReady(reportKind('trial-balance'), STATE)).toBe(true);
  });
});

describe('export file names', () => {
  it.each<[string, Partial<ReportState>, 'xlsx' | 'pdf', string]>([
    ['trial-balance', {}, 'xlsx', 'trial-balance-2025-03-31.xlsx'],
    ['aging/receivables', {}, 'pdf', 'aging-receivables-2025-03-31.pdf'],
    ['general-ledger', { accountId: 'a' }, 'pdf', 'general-ledger-start-to-2025-03-31.pdf'],
    [
      'profit-and-loss',
      { from: '2025-01-01' },
      'xlsx',
      'profit-and-loss-2025-01-01-to-2025-03-31.xlsx',
    ],
  ])('%s', (id, over, format, name) => {
    expect(exportFileName(reportKind(id as never), { ...STATE, ...over }, format)).toBe(name);
  });
});

describe('answers', () => {
  it('joins contact and memo, leaving out empty parts', () => {
    expect(ledgerDescription({ contact: 'Acme', memo: 'INV-0001' })).toBe('Acme INV-0001');
    expect(ledgerDescription({ contact: '', memo: 'Opening' })).toBe('Opening');
    expect(ledgerDescription({ contact: '', memo: '' })).toBe('');
  });

  it('reads an aging answer with missing members as five empty columns', () => {
    const aging = readAging({
      kind: 'payables',
      labels: ['Current'],
      rows: [{ name: 'X', buckets: [1] }],
    });
    expect(aging.labels).toEqual(['Current', '', '', '', '']);
    expect(aging.rows[0].buckets).toEqual([1, 0, 0, 0, 0]);
    expect(aging.buckets).toEqual([0, 0, 0, 0, 0]);
  });
});

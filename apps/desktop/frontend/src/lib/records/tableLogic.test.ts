import { describe, expect, it } from 'vitest';
import { labelMap, withLabels } from './labels';
import {
  customFilter,
  DAY_MS,
  filterLabel,
  filterOrdered,
  pageWindow,
  presetFilter,
  RowIndex,
  tableStats,
  type DateFilter,
  type SortDirection,
} from './tableLogic';
import type { Row } from './types';

const ids = (rows: Row[]) => rows.map((r) => r.id);

function run(
  rows: Row[],
  {
    search = '',
    searchKeys = ['name'],
    sortKey = 'created_at',
    direction = 'desc' as SortDirection,
    dateFilter = null as DateFilter | null,
  } = {},
) {
  const index = new RowIndex(rows);
  return filterOrdered(index, index.order(sortKey, direction), {
    search,
    searchKeys,
    createdKey: 'created_at',
    dateFilter,
  });
}

describe('searching', () => {
  const accounts = [{ id: 'a1', name: 'Bank' }];
  const rows = withLabels(
    [
      { id: '1', name: 'Cash drawer', code: '1000', parent_id: 'a1', created_at: '2025-01-01' },
      { id: '2', name: 'Stock', code: '1200', parent_id: '', created_at: '2025-01-02' },
      { id: '3', name: null, code: 42, created_at: '2025-01-03' },
    ],
    [{ key: 'parent_id', labels: labelMap(accounts) }],
  );

  it.each([
    ['trimmed and case-blind', '  CASH ', ['name'], ['1']],
    ['any search key', '1200', ['name', 'code'], ['2']],
    ['numbers as text', '42', ['code'], ['3']],
    ['only the search keys', '1200', ['name'], []],
    ['a label column only when it is a key', 'bank', ['name'], []],
    ['a label column that is a key', 'bank', ['parent_label'], ['1']],
    ['everything for a blank search', '   ', ['name'], ['3', '2', '1']],
  ])('%s', (_what, search, searchKeys, expected) => {
    expect(ids(run(rows, { search, searchKeys }))).toEqual(expected);
  });
});

describe('date filter', () => {
  const rows: Row[] = [
    { id: 'early', created_at: '2025-03-09T23:59:59Z' },
    { id: 'start', created_at: '2025-03-10T00:00:00Z' },
    { id: 'last', created_at: '2025-03-12T23:59:59Z' },
    { id: 'after', created_at: '2025-03-13T00:00:00Z' },
    { id: 'unreadable', created_at: 'yesterday' },
    { id: 'missing' },
  ];

  it.each([
    ['From and To include both days', '2025-03-10', '2025-03-12', ['last', 'start']],
    [
      'only To keeps everything before the end of that day',
      '',
      '2025-03-12',
      ['last', 'start', 'early'],
    ],
    ['only From has no upper bound', '2025-03-12', '', ['after', 'last']],
  ])('%s', (_what, from, to, expected) => {
    expect(ids(run(rows, { dateFilter: customFilter(from, to) }))).toEqual(expected);
  });

  it('keeps unreadable times when no bound is set', () => {
    expect(run(rows, { dateFilter: customFilter('', '') })).toHaveLength(6);
  });

  it('computes the presets from now', () => {
    const now = new Date(2025, 2, 15, 14, 30);
    expect(presetFilter('today', now).start).toBe(new Date(2025, 2, 15).getTime());
    expect(presetFilter('last7', now).start).toBe(now.getTime() - 7 * DAY_MS);
    expect(presetFilter('last30', now).start).toBe(now.getTime() - 30 * DAY_MS);
    expect(presetFilter('month', now).start).toBe(new Date(2025, 2, 1).getTime());
    for (const p of ['today', 'last7', 'last30', 'month'] as const) {
      expect(presetFilter(p, now).end).toBeNull();
    }
  });

  it('names the filter on its button', () => {
    expect(filterLabel(null)).toBe('Date');
    expect(filterLabel(presetFilter('last30'))).toBe('Last 30 days');
    expect(filterLabel(customFilter('2025-01-01', ''))).toBe('Custom');
  });
});

describe('sorting', () => {
  it('orders money by amount, not by its text', () => {
    const rows: Row[] = [
      { id: 'a', price: { amount: 900, currency: 'USD' } },
      { id: 'b', price: { amount: 10000, currency: 'USD' } },
      { id: 'c', price: { amount: -5, currency: 'USD' } },
    ];
    expect(ids(run(rows, { sortKey: 'price', direction: 'asc' }))).toEqual(['c', 'a', 'b']);
  });

  it('orders numbers numerically and text locale-aware, absent as empty text', () => {
    const numbers: Row[] = [
      { id: 'x', n: 10 },
      { id: 'y', n: 9 },
      { id: 'z', n: 100 },
    ];
    expect(ids(run(numbers, { sortKey: 'n', direction: 'asc' }))).toEqual(['y', 'x', 'z']);
    const texts: Row[] = [
      { id: '1', t: 'beta' },
      { id: '2', t: 'Alpha' },
      { id: '3' },
      { id: '4', t: 'alpha' },
    ];
    const asc = ids(run(texts, { sortKey: 't', direction: 'asc' }));
    expect(asc[0]).toBe('3');
    expect(asc[3]).toBe('1');
  });

  it('compares a number with text as text', () => {
    const rows: Row[] = [
      { id: 'n', v: 5 },
      { id: 't', v: '10' },
    ];
    // "10" < "5" as text.
    expect(ids(run(rows, { sortKey: 'v', direction: 'asc' }))).toEqual(['t', 'n']);
  });

  it('is stable in both directions: ties keep their incoming order', () => {
    const rows: Row[] = [
      { id: '1', k: 'b' },
      { id: '2', k: 'a' },
      { id: '3', k: 'b' },
      { id: '4', k: 'a' },
    ];
    expect(ids(run(rows, { sortKey: 'k', direction: 'asc' }))).toEqual(['2', '4', '1', '3']);
    expect(ids(run(rows, { sortKey: 'k', direction: 'desc' }))).toEqual(['1', '3', '2', '4']);
  });

  it('orders a label column by the label, not by the id', () => {
    const contacts = [
      { id: 'c-1', name: 'Zebra Ltd' },
      { id: 'c-2', name: 'Apple Co' },
    ];
    const rows = withLabels(
      [
        { id: 'l1', contact_id: 'c-1' },
        { id: 'l2', contact_id: 'c-2' },
      ],
      [{ key: 'contact_id', labels: labelMap(contacts) }],
    );
    expect(ids(run(rows, { sortKey: 'contact_label', direction: 'asc' }))).toEqual(['l2', 'l1']);
  });

  it('keeps one order per key and direction for the same rows', () => {
    const index = new RowIndex([{ id: '1' }, { id: '2' }]);
    expect(index.order('id', 'asc')).toBe(index.order('id', 'asc'));
    expect(index.order('id', 'asc')).not.toBe(index.order('id', 'desc'));
  });
});

describe('paging', () => {
  it.each([
    [41, 3, 20, { page: 3, pageCount: 3, start: 40, end: 41 }],
    [5, 3, 20, { page: 1, pageCount: 1, start: 0, end: 5 }],
    [0, 1, 20, { page: 1, pageCount: 1, start: 0, end: 0 }],
    [100, 2, 50, { page: 2, pageCount: 2, start: 50, end: 100 }],
    [101, 0, 10, { page: 1, pageCount: 11, start: 0, end: 10 }],
  ])('%d rows, page %d of size %d', (count, page, size, expected) => {
    expect(pageWindow(count, page, size)).toEqual(expected);
  });
});

describe('statistics', () => {
  const now = Date.UTC(2025, 5, 30, 12);
  const at = (days: number) => new Date(now - days * DAY_MS).toISOString();
  const rows: Row[] = [
    { id: '1', created_at: at(0), updated_at: at(0) },
    { id: '2', created_at: at(7), updated_at: at(8) },
    { id: '3', created_at: at(7.01), updated_at: at(1) },
    { id: '4', created_at: at(30), updated_at: 'never' },
    { id: '5', created_at: at(-2), updated_at: at(-2) },
    { id: '6' },
  ];

  it('counts every row in the total and recent times by their age, the future included', () => {
    expect(tableStats(new RowIndex(rows), 'created_at', 'updated_at', now)).toEqual({
      total: 6,
      thisWeek: 3,
      thisMonth: 5,
      updatedRecently: 3,
    });
  });
});

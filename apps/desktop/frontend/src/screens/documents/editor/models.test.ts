import { describe, expect, it } from 'vitest';
import { expensePreview, currencyFromBox } from './expenseModel';
import { dueFromTerms } from './terms';
import {
  BILL_FILL,
  chooseItem,
  INVOICE_FILL,
  linesBody,
  linesFrom,
  newLine,
  quantityFrom,
  lineProblems,
  NEGATIVE_QUANTITY,
  rateLookup,
  shownTotals,
  type Line,
} from './lineModel';
import {
  allocationItems,
  appliedTotal,
  applyCell,
  applyOldestFirst,
  openDocuments,
} from './paymentModel';

const line = (over: Partial<Line>): Line => ({ ...newLine('UGX'), ...over });

describe('line editor rules', () => {
  it.each([
    ['2.7', 2],
    ['-3', -3],
    ['-0.5', -1],
    ['abc', 0],
    ['', 0],
    ['12', 12],
    ['29,260', 29260],
  ])('quantity %s is stored as %d', (typed, stored) => {
    expect(quantityFrom(typed)).toBe(stored);
  });

  it('refuses lines with a quantity below zero, and only those', () => {
    const good = line({ quantity: 0 });
    const bad = line({ quantity: -3 });
    const problems = lineProblems([good, bad, line({ quantity: 5 })]);
    expect([...problems]).toEqual([[bad.key, NEGATIVE_QUANTITY]]);
  });

  const item = {
    id: 'it1',
    name: 'Widget',
    unit_price: { amount: 5000, currency: 'UGX' },
    unit_cost: { amount: 3000, currency: 'UGX' },
    default_tax_rate_id: 'vat',
    income_account_id: 'sales',
    expense_account_id: 'purchases',
  };

  it('choosing an item fills only what the line lacks', () => {
    expect(chooseItem(line({}), item, 'it1', INVOICE_FILL, 'USD')).toMatchObject({
      item_id: 'it1',
      description: 'Widget',
      unit_price: { amount: 5000, currency: 'USD' },
      tax_rate_id: 'vat',
      account_id: 'sales',
    });
    const typed = line({
      description: 'Typed',
      unit_price: { amount: 999, currency: 'UGX' },
      tax_rate_id: 'zero',
      account_id: 'other',
    });
    expect(chooseItem(typed, item, 'it1', INVOICE_FILL, 'UGX')).toEqual({
      ...typed,
      item_id: 'it1',
    });
  });

  it('a bill line takes the cost and the expense account; no cost leaves 0', () => {
    expect(chooseItem(line({}), item, 'it1', BILL_FILL, 'UGX')).toMatchObject({
      unit_price: { amount: 3000 },
      account_id: 'purchases',
    });
    const noCost = { ...item, unit_cost: undefined };
    expect(chooseItem(line({}), noCost, 'it1', BILL_FILL, 'UGX').unit_price.amount).toBe(0);
  });

  it('clearing the item clears only the item', () => {
    const filled = line({ item_id: 'it1', description: 'Widget', tax_rate_id: 'vat' });
    expect(chooseItem(filled, null, null, INVOICE_FILL, 'UGX')).toEqual({
      ...filled,
      item_id: null,
    });
  });

  it('sends every price in the document currency with its amount unchanged', () => {
    const lines = [line({ unit_price: { amount: 1250, currency: 'USD' }, quantity: 2 })];
    expect(linesBody(lines, 'KES')).toEqual([
      {
        item_id: null,
        description: '',
        quantity: 2,
        unit_price: { amount: 1250, currency: 'KES' },
        tax_rate_id: null,
        account_id: null,
      },
    ]);
  });

  it('a loaded document without lines gets one empty line', () => {
    const lines = linesFrom([], 'USD');
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatchObject({ quantity: 1, unit_price: { amount: 0, currency: 'USD' } });
  });

  describe('totals', () => {
    const rates = rateLookup([
      { id: 'vat', rate_bps: 1800 },
      { id: 'low', rate_bps: 500 },
    ]);
    const lines = [
      line({ unit_price: { amount: 1001, currency: 'UGX' }, quantity: 1, tax_rate_id: 'vat' }),
      line({ unit_price: { amount: 25, currency: 'UGX' }, quantity: 1, tax_rate_id: 'vat' }),
      line({ unit_price: { amount: 300, currency: 'UGX' }, quantity: 3, tax_rate_id: 'low' }),
      line({ unit_price: { amount: 100, currency: 'UGX' }, quantity: 2, tax_rate_id: 'gone' }),
    ];

    it('previews each line taxed on its own, unknown rates at 0', () => {
      // 1001 → 180.18 → 180; 25 → 4.5 → 5; 900 → 45; 200 → 0
      expect(shownTotals(lines, 'UGX', rates, null)).toEqual({
        subtotal: { amount: 2126, currency: 'UGX' },
        tax: { amount: 230, currency: 'UGX' },
        total: { amount: 2356, currency: 'UGX' },
        preview: true,
      });
    });

    it("shows the server's totals for an unchanged loaded document", () => {
      const server = {
        subtotal: { amount: 1, currency: 'UGX' },
        tax: { amount: 2, currency: 'UGX' },
        total: { amount: 3, currency: 'UGX' },
      };
      expect(shownTotals(lines, 'UGX', rates, server)).toEqual({ ...server, preview: false });
    });
  });
});

describe('expense preview', () => {
  it.each([
    [10001, 1800, 1800, 11801],
    [25, 1800, 5, 30],
    [5000, 0, 0, 5000],
  ])('%d at %d bps previews tax %d and total %d', (amount, bps, tax, total) => {
    const shown = expensePreview({ amount, currency: 'UGX' }, bps);
    expect(shown.tax).toEqual({ amount: tax, currency: 'UGX' });
    expect(shown.total).toEqual({ amount: total, currency: 'UGX' });
  });

  it.each([
    ['usd', 'USD'],
    ['', 'UGX'],
    ['kesx', 'KES'],
  ])('the currency box %s gives %s', (typed, code) => {
    expect(currencyFromBox(typed)).toBe(code);
  });
});

describe('payment allocations', () => {
  const inv = (id: string, due: string | null, outstanding: number, over: object = {}) => ({
    id,
    number: id.toUpperCase(),
    contact_id: 'acme',
    status: 'posted',
    currency: 'UGX',
    due_date: due,
    total: { amount: outstanding + 10, currency: 'UGX' },
    outstanding: { amount: outstanding, currency: 'UGX' },
    ...over,
  });

  it('offers the posted documents of the contact in the payment currency, oldest due first', () => {
    const docs = [
      inv('c', '2025-01-09', 50),
      inv('a', '2025-01-01', 60),
      inv('b', '2025-01-05', 30),
      inv('none', null, 5),
      inv('paid', '2025-01-02', 0),
      inv('draft', '2025-01-02', 40, { status: 'draft' }),
      inv('usd', '2025-01-02', 40, { currency: 'USD' }),
      inv('other', '2025-01-02', 40, { contact_id: 'zeta' }),
    ];
    const open = openDocuments(docs, 'acme', 'UGX', new Map());
    expect(open.map((d) => [d.id, d.open])).toEqual([
      ['none', 5],
      ['a', 60],
      ['b', 30],
      ['c', 50],
    ]);
    // A settled document stays offered while it holds an allocation.
    expect(openDocuments(docs, 'acme', 'UGX', new Map([['paid', 10]])).map((d) => d.id)).toContain(
      'paid',
    );
    expect(openDocuments(docs, null, 'UGX', new Map())).toEqual([]);
  });

  it('uses the total when a document has no outstanding amount', () => {
    const open = openDocuments(
      [inv('x', '2025-01-01', 0, { outstanding: undefined })],
      'acme',
      'UGX',
      new Map(),
    );
    expect(open[0].open).toBe(10);
  });

  it('applies oldest first and stops when nothing is left', () => {
    const open = openDocuments(
      [
        inv('c', '2025-01-09', 50),
        inv('a', '2025-01-01', 60),
        inv('b', '2025-01-05', 30),
        inv('d', '2025-02-01', 70),
      ],
      'acme',
      'UGX',
      new Map(),
    );
    const allocations = applyOldestFirst(open, 100);
    expect([...allocations]).toEqual([
      ['a', 60],
      ['b', 30],
      ['c', 10],
    ]);
    expect(100 - appliedTotal(allocations)).toBe(0);
    expect([...applyOldestFirst(open, 0)]).toEqual([]);
  });

  it.each([
    ['caps a new allocation at the open amount', 90, 80, 50, 80],
    ['keeps a smaller one', 40, 80, 50, 40],
    ['lets an older, larger allocation be lowered', 95, 80, 100, 95],
    ['but never raised', 120, 80, 100, 100],
  ])('the apply cell %s', (_what, entered, open, current, stored) => {
    expect(applyCell(entered, open, current)).toBe(stored);
  });

  it('sends only allocations above 0, in the order made, in the payment currency', () => {
    const allocations = new Map([
      ['b', 30],
      ['a', 0],
      ['c', 10],
    ]);
    expect(allocationItems(allocations, 'bill', 'KES')).toEqual([
      { document_type: 'bill', document_id: 'b', amount: { amount: 30, currency: 'KES' } },
      { document_type: 'bill', document_id: 'c', amount: { amount: 10, currency: 'KES' } },
    ]);
  });
});

describe('due date from payment terms', () => {
  it.each([
    ['2026-01-05', 30, '2026-02-04'],
    ['2026-01-31', 30, '2026-03-02'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2026-12-20', 14, '2027-01-03'],
    ['2026-03-28', 0, '2026-03-28'],
    ['2026-03-28', '7', '2026-04-04'],
  ])('%s with %s days of terms is due %s', (date, days, due) => {
    expect(dueFromTerms(date, { payment_terms_days: days })).toBe(due);
  });

  it.each([
    ['no terms', '2026-01-05', {}],
    ['blank terms', '2026-01-05', { payment_terms_days: '' }],
    ['negative terms', '2026-01-05', { payment_terms_days: -3 }],
    ['fractional terms', '2026-01-05', { payment_terms_days: 1.5 }],
    ['a day that does not exist', '2026-02-30', { payment_terms_days: 3 }],
    ['an empty date', '', { payment_terms_days: 3 }],
  ])('gives no due date for %s', (_what, date, contact) => {
    expect(dueFromTerms(date, contact)).toBeNull();
  });
});

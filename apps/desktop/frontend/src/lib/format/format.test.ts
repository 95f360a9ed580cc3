import { describe, expect, it } from 'vitest';
import {
  cleanNumberText,
  documentTotals,
  formatMoney,
  minorDigits,
  moneyText,
  numberDisplay,
  parseMoney,
  taxOn,
  taxRateLabel,
} from './money';
import { ago, agoUnix, formatDate, humanise, today } from './dates';
import { applyAccountingStatusTones, extendStatusTones, statusTone } from './status';

describe('minorDigits', () => {
  it.each([
    ['UGX', 0],
    ['jpy', 0],
    ['KWD', 3],
    ['bhd', 3],
    ['USD', 2],
    ['ABC', 2],
    ['', 2],
    [undefined, 2],
  ])('%s has %d digits', (code, digits) => {
    expect(minorDigits(code)).toBe(digits);
  });
});

describe('parseMoney', () => {
  it.each<[string, string | undefined, number | null]>([
    ['1,234.5', 'USD', 123450],
    ['12,5', 'USD', 1250],
    ['0,05', 'USD', 5],
    ['12,500', 'USD', 1250000],
    ['1,234', 'USD', 123400],
    ['1,234,567', 'USD', 123456700],
    [' 7 ', 'USD', 700],
    ['1 234.50', 'USD', 123450],
    ['-0.004', 'USD', 0],
    ['-3.456', 'USD', -346],
    ['.5', 'USD', 50],
    ['5.', 'USD', 500],
    ['0.125', 'USD', 13],
    ['0.1249', 'USD', 12],
    ['0.005', 'USD', 1],
    ['0.0049', 'USD', 0],
    ['1.5', 'UGX', 2],
    ['150000', 'UGX', 150000],
    ['2,5', 'BHD', 2500],
    ['1.234', 'KWD', 1234],
    ['12,34', 'USD', 1234],
    ['12,345', 'USD', 1234500],
    ['abc', 'USD', null],
    ['1.2.3', 'USD', null],
    ['--1', 'USD', null],
    ['1-', 'USD', null],
    ['', 'USD', null],
    ['   ', 'USD', null],
    ['.', 'USD', null],
    ['-', 'USD', null],
    ['90071992547409.91', 'USD', 9007199254740991],
    ['90071992547409.92', 'USD', null],
    ['9007199254740991', 'UGX', 9007199254740991],
    ['-9007199254740991', 'UGX', -9007199254740991],
    ['9007199254740992', 'UGX', null],
    ['123456789012345678901234567890', 'UGX', null],
  ])('%j in %s gives %s', (text, code, amount) => {
    expect(parseMoney(text, code)).toBe(amount);
  });

  it('never yields negative zero', () => {
    expect(Object.is(parseMoney('-0', 'USD'), 0)).toBe(true);
  });
});

describe('moneyText', () => {
  it.each<[number | bigint, string | undefined, string]>([
    [0, 'USD', ''],
    [5, 'USD', '0.05'],
    [150000, 'UGX', '150000'],
    [-1234, 'USD', '-12.34'],
    [1234, 'KWD', '1.234'],
    [-5, 'KWD', '-0.005'],
    [100, undefined, '1.00'],
    [9007199254740991, 'USD', '90071992547409.91'],
    [123456789012345678901n, 'USD', '1234567890123456789.01'],
  ])('%s %s is %j', (amount, code, text) => {
    expect(moneyText(amount, code)).toBe(text);
  });

  it('round-trips through parseMoney', () => {
    for (const [amount, code] of [
      [1, 'USD'],
      [-99, 'USD'],
      [1000001, 'KWD'],
      [42, 'UGX'],
    ] as const) {
      expect(parseMoney(moneyText(amount, code), code)).toBe(amount);
    }
  });
});

describe('formatMoney', () => {
  it('uses the currency digits exactly', () => {
    expect(formatMoney({ amount: 150000, currency: 'UGX' }, 'en-US')).toMatch(/^UGX\s150,000$/);
    expect(formatMoney({ amount: 1234, currency: 'KWD' }, 'en-US')).toMatch(/^KWD\s1\.234$/);
    expect(formatMoney({ amount: 123450, currency: 'USD' }, 'en-US')).toBe('$1,234.50');
    expect(formatMoney({ amount: 1250, currency: 'ABC' }, 'en-US')).toMatch(/ABC\s12\.50/);
  });

  it('reads a missing code as USD and no value as empty', () => {
    expect(formatMoney({ amount: 5, currency: '' }, 'en-US')).toBe('$0.05');
    expect(formatMoney(null)).toBe('');
    expect(formatMoney(undefined)).toBe('');
  });

  it('falls back to the code and fixed decimals for codes the formatter refuses', () => {
    expect(formatMoney({ amount: 1250, currency: 'A1' }, 'en-US')).toBe('A1 12.50');
  });

  it('keeps amounts beyond 2^53 exact', () => {
    expect(
      formatMoney(
        { amount: 123456789012345678901n as unknown as number, currency: 'USD' },
        'en-US',
      ),
    ).toBe('$1,234,567,890,123,456,789.01');
  });
});

describe('taxOn', () => {
  it.each<[number | bigint, number, number]>([
    [1001, 1800, 180],
    [25, 1800, 5],
    [-25, 1800, -5],
    [10001, 1800, 1800],
    [0, 1800, 0],
    [100, 0, 0],
    [24, 1875, 5], // 4.5 → 5
    [-24, 1875, -5],
    [23, 1800, 4], // 4.14 → 4
    [9007199254740991n, 10000, 9007199254740991],
  ])('taxOn(%s, %s) is %s', (amount, rate, tax) => {
    expect(taxOn(amount, rate)).toBe(tax);
  });

  it('computes the product without overflow', () => {
    // 2^53-1 * 1800 overflows a double; the exact result is 1621295865853378.38 → 1621295865853378.
    expect(taxOn(9007199254740991, 1800)).toBe(1621295865853378);
  });
});

describe('documentTotals', () => {
  it('rounds tax per line and sums', () => {
    const totals = documentTotals(
      [
        { unit_price: { amount: 25, currency: 'UGX' }, quantity: 1, rate_bps: 1800 },
        { unit_price: { amount: 25, currency: 'UGX' }, quantity: 1, rate_bps: 1800 },
        { unit_price: { amount: 1000, currency: 'UGX' }, quantity: 3, rate_bps: 0 },
        { unit_price: { amount: 333, currency: 'UGX' }, quantity: 2 },
      ],
      'UGX',
    );
    expect(totals).toEqual({
      subtotal: { amount: 3716, currency: 'UGX' },
      tax: { amount: 10, currency: 'UGX' },
      total: { amount: 3726, currency: 'UGX' },
    });
  });

  it('handles no lines and missing prices', () => {
    expect(
      documentTotals([{ unit_price: null, quantity: 4, rate_bps: 1800 }], 'USD').total,
    ).toEqual({
      amount: 0,
      currency: 'USD',
    });
    expect(documentTotals([], 'KES').subtotal).toEqual({ amount: 0, currency: 'KES' });
  });
});

describe('taxRateLabel', () => {
  it.each([
    [1800, 'VAT (18%)'],
    [1250, 'VAT (12.50%)'],
    [5, 'VAT (0.05%)'],
    [0, 'VAT (0%)'],
    [750, 'VAT (7.50%)'],
  ])('%d bps', (bps, label) => {
    expect(taxRateLabel({ name: 'VAT', rate_bps: bps })).toBe(label);
  });
});

describe('number field text', () => {
  it.each<[string, 'int' | 'uint' | 'float', string, number]>([
    ['1.5', 'int', '15', 15],
    ['-12', 'uint', '12', 12],
    ['0012.50', 'float', '12.50', 12.5],
    ['1234567', 'int', '1,234,567', 1234567],
    ['1,234.', 'float', '1,234.', 1234],
    ['-', 'float', '-', 0],
    ['.', 'float', '.', 0],
    ['', 'int', '', 0],
    ['.5', 'float', '0.5', 0.5],
    ['-0042', 'int', '-42', -42],
    ['1.2.3', 'float', '1.23', 1.23],
    ['12abc', 'int', '12', 12],
  ])('%j as %s shows %j', (typed, kind, text, value) => {
    expect(cleanNumberText(typed, kind)).toEqual({ text, value });
  });

  it('shows values grouped', () => {
    expect(numberDisplay(0, 'float')).toBe('0');
    expect(numberDisplay(1234, 'int')).toBe('1,234');
    expect(numberDisplay(1234.5678912, 'float')).toBe('1,234.567891');
    expect(numberDisplay(Number.NaN, 'float')).toBe('');
  });
});

describe('formatDate', () => {
  it.each([
    ['2025-03-05', undefined, 'Mar 5, 2025'],
    ['2025-03-05', 'dd/MM/yyyy', '05/03/2025'],
    ['2025-12-25', 'MMMM d, yy', 'December 25, 25'],
    [new Date(2024, 0, 9, 7, 5, 3), 'yyyy-MM-dd HH:mm:ss', '2024-01-09 07:05:03'],
    ['', undefined, ''],
    [null, undefined, ''],
    ['not a date', undefined, ''],
  ])('%s with %s', (value, pattern, text) => {
    expect(formatDate(value as string, pattern)).toBe(text);
  });

  it('today is the local calendar date', () => {
    expect(today(new Date(2025, 1, 3, 23, 59))).toBe('2025-02-03');
  });
});

describe('ago', () => {
  const now = Date.UTC(2025, 0, 10, 12, 0, 0);
  const before = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    [before(0), '0s ago'],
    [before(59_000), '59s ago'],
    [before(89_000), '1m ago'],
    [before(90_000), '2m ago'],
    [before(59 * 60_000), '59m ago'],
    [before(90 * 60_000), '2h ago'],
    [before(23 * 3600_000), '23h ago'],
    [before(36 * 3600_000), '2d ago'],
    [new Date(now + 86_400_000).toISOString(), '0s ago'],
    ['garbage', ''],
    [null, ''],
  ])('%s → %s', (instant, text) => {
    expect(ago(instant, now)).toBe(text);
  });

  it('ages Unix seconds', () => {
    expect(agoUnix(now / 1000 - 125, now)).toBe('2m ago');
    expect(agoUnix(now / 1000 + 50, now)).toBe('0s ago');
  });
});

describe('humanise', () => {
  it.each([
    ['in_review', 'In review'],
    ['checkedIn', 'Checked in'],
    ['pre-restore', 'Pre restore'],
    ['__', ''],
    ['', ''],
    ['POSTED', 'Posted'],
    ['a__b--c', 'A b c'],
  ])('%j → %j', (key, text) => {
    expect(humanise(key)).toBe(text);
  });
});

describe('status tones', () => {
  it('maps the base words and the accounting extension', () => {
    expect(statusTone('Paid')).toBe('success');
    expect(statusTone('in_review')).toBe('warning');
    expect(statusTone('posted')).toBeUndefined();
    applyAccountingStatusTones();
    expect(statusTone('posted')).toBe('success');
    expect(statusTone('VOID')).toBe('danger');
    expect(statusTone('draft')).toBe('muted');
    extendStatusTones({ Posted: 'info' });
    expect(statusTone('posted')).toBe('info');
    expect(statusTone('unknown')).toBeUndefined();
  });
});

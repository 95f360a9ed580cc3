import { describe, expect, it } from 'vitest';
import { formatMoney } from '../format/money';
import type { Money } from '../types';
import {
  linkTargets,
  readCell,
  readCheck,
  readDate,
  readInteger,
  readLink,
  readMoney,
  type CellResult,
} from './importCells';
import type { FieldDef } from './types';

const ok = (value: unknown): CellResult => ({ value });
const no = (why: string): CellResult => ({ why });
const money = (amount: number, currency: string): Money => ({ amount, currency });

describe('whole numbers', () => {
  it.each<[string, CellResult]>([
    ['3', ok(3)],
    [' 42 ', ok(42)],
    ['-7', ok(-7)],
    ['+5', ok(5)],
    ['-0', ok(0)],
    ['1,234,567', ok(1234567)],
    ['3.0', ok(3)],
    ['3.5', no('not a whole number')],
    ['1,23', no('not a whole number')],
    ['three', no('not a whole number')],
    ['1e3', no('not a whole number')],
    ['9007199254740993', no('too large a number')],
  ])('%j', (text, result) => {
    expect(readInteger(text)).toEqual(result);
  });
});

describe('check boxes', () => {
  it.each<[string, CellResult]>([
    ['Yes', ok(true)],
    ['No', ok(false)],
    [' TRUE ', ok(true)],
    ['false', ok(false)],
    ['1', ok(true)],
    ['0', ok(false)],
    ['maybe', no('not Yes or No')],
  ])('%j', (text, result) => {
    expect(readCheck(text)).toEqual(result);
  });
});

describe('dates', () => {
  const notDate = no('not a date (write it as YYYY-MM-DD)');
  it.each<[string, CellResult]>([
    ['2025-03-05', ok('2025-03-05')],
    ['2025-03-05T23:30:00Z', ok('2025-03-05')],
    ['Mar 5, 2025', ok('2025-03-05')],
    ['December 31, 1999', ok('1999-12-31')],
    ['sep 9 2024', ok('2024-09-09')],
    ['2025-02-29', notDate],
    ['Feb 30, 2024', notDate],
    ['05/03/2025', notDate],
    ['3d ago', no('a relative time, not a date (write it as YYYY-MM-DD)')],
  ])('%j', (text, result) => {
    expect(readDate(text)).toEqual(result);
  });
});

describe('money', () => {
  it.each<[string, CellResult]>([
    // What a person types: a bare number is in the default entry currency.
    ['1500', ok(money(1500, 'UGX'))],
    ['1,500', ok(money(1500, 'UGX'))],
    ['-250', ok(money(-250, 'UGX'))],
    ['0', ok(money(0, 'UGX'))],
    ['USD 12.5', ok(money(1250, 'USD'))],
    ['12,50 usd', ok(money(1250, 'USD'))],
    ['KWD 1.234', ok(money(1234, 'KWD'))],
    ['-USD 0.05', ok(money(-5, 'USD'))],
    ['UGX 1500.00', ok(money(1500, 'UGX'))],
    ['USD .5', ok(money(50, 'USD'))],
    ['-.25 USD', ok(money(-25, 'USD'))],
    // What the export writes in en-US.
    ['$1,234.50', ok(money(123450, 'USD'))],
    ['-$12.34', ok(money(-1234, 'USD'))],
    ['€9.99', ok(money(999, 'EUR'))],
    ['¥1,500', ok(money(1500, 'JPY'))],
    ['UGX\u00a0150,000', ok(money(150000, 'UGX'))],
    // The stored form itself, as a text column shows an object.
    ['{"amount":700,"currency":"GBP"}', ok(money(700, 'GBP'))],
    ['UGX 1500.5', no('UGX amounts have no decimal places')],
    ['USD 1.005', no('USD amounts have at most 2 decimal places')],
    ['UGX 90071992547409920', no('too large an amount')],
    ['abc', no('not an amount of money')],
    ['12 34 USD 5', no('not an amount of money')],
    ['--5', no('not an amount of money')],
    ['1.2.3', no('not an amount of money')],
    ['{"amount":1.5,"currency":"USD"}', no('not an amount of money')],
    ['¤5', no('“¤” is not a currency; write its three-letter code')],
    ['Rs.12', no('“Rs.” is not a currency; write its three-letter code')],
  ])('%j', (text, result) => {
    expect(readMoney(text, 'en-US')).toEqual(result);
  });

  // Whatever locale the table was exported in, the amount comes back exact.
  const amounts = [
    money(123456789, 'USD'),
    money(-1234, 'EUR'),
    money(150000, 'UGX'),
    money(1234, 'KWD'),
    money(5, 'GBP'),
    money(0, 'JPY'),
  ];
  it.each(['en-US', 'de-DE', 'fr-FR', 'de-CH', 'en-IN', 'ja-JP', 'pt-BR'])(
    'reads back what the export writes in %s',
    (locale) => {
      for (const m of amounts) {
        expect(readMoney(formatMoney(m, locale), locale), formatMoney(m, locale)).toEqual(ok(m));
      }
    },
  );

  it('refuses a symbol several currencies share in the locale', () => {
    const shared = formatMoney(money(100, 'XOF'), 'en-US').replace(/[\d.,\s]/g, '');
    expect(formatMoney(money(100, 'XAF'), 'en-US')).toContain(shared);
    expect(readMoney(`${shared} 100`, 'en-US')).toEqual(
      no(`“${shared}” stands for several currencies; write the three-letter code`),
    );
  });
});

describe('linked records', () => {
  const rates = linkTargets('tax rates', [
    { id: 't1', name: 'VAT' },
    { id: 't2', name: 'Zero' },
    { id: 't3', name: 'Zero' },
    { id: 't4', name: '' },
    { id: 'VAT-old', name: 'Legacy' },
  ]);
  it.each<[string, CellResult]>([
    ['t1', ok('t1')],
    [' t4 ', ok('t4')],
    ['VAT', ok('t1')],
    ['Legacy', ok('VAT-old')],
    ['Zero', no('2 of the tax rates have this name; write the id instead')],
    ['vat', no('none of the tax rates has this id or name')],
  ])('%j', (text, result) => {
    expect(readLink(text, rates)).toEqual(result);
  });

  it('names a record by its id before any label', () => {
    const mixed = linkTargets('accounts', [
      { id: 'a1', name: 'a2' },
      { id: 'a2', name: 'Bank' },
    ]);
    expect(readLink('a2', mixed)).toEqual(ok('a2'));
  });
});

describe('cells by field kind', () => {
  const links = new Map([['accounts', linkTargets('accounts', [{ id: 'a1', name: 'Bank' }])]]);
  it.each<[FieldDef, string, CellResult]>([
    [{ key: 'k', label: 'K', kind: 'text' }, ' kept as written ', ok(' kept as written ')],
    [{ key: 'k', label: 'K', kind: 'longtext' }, 'two\nlines', ok('two\nlines')],
    [{ key: 'k', label: 'K', kind: 'integer' }, '3', ok(3)],
    [{ key: 'k', label: 'K', kind: 'checkbox' }, 'Yes', ok(true)],
    [{ key: 'k', label: 'K', kind: 'date' }, 'Mar 5, 2025', ok('2025-03-05')],
    [{ key: 'k', label: 'K', kind: 'money' }, 'USD 1', ok(money(100, 'USD'))],
    [{ key: 'k', label: 'K', kind: 'link', model: 'accounts' }, 'Bank', ok('a1')],
    // Rates: basis points as exported, or a percentage with its sign.
    [{ key: 'k', label: 'K', kind: 'percent' }, '1800', ok(1800)],
    [{ key: 'k', label: 'K', kind: 'percent' }, '12.5 %', ok(1250)],
    [{ key: 'k', label: 'K', kind: 'percent' }, '18%', ok(1800)],
    [
      { key: 'k', label: 'K', kind: 'percent' },
      'eighteen',
      no('not a rate in basis points or a percentage such as "18 %"'),
    ],
    // Fixed sets: written back as the set spells them.
    [
      { key: 'k', label: 'K', kind: 'choice', options: ['asset', 'liability'] },
      'Asset',
      ok('asset'),
    ],
    [
      { key: 'k', label: 'K', kind: 'choice', options: ['asset', 'liability'] },
      'client',
      no('not one of asset, liability'),
    ],
    [{ key: 'k', label: 'K', kind: 'choice', options: 'currencies' }, 'ugx', ok('UGX')],
    [
      { key: 'k', label: 'K', kind: 'choice', options: 'currencies' },
      'shillings',
      no('not a three-letter currency code'),
    ],
    [
      { key: 'k', label: 'K', kind: 'link', model: 'contacts' },
      'Ann',
      no('none of the contacts has this id or name'),
    ],
  ])('%j reads %j', (field, text, result) => {
    expect(readCell(field, text, { links, locale: 'en-US' })).toEqual(result);
  });
});

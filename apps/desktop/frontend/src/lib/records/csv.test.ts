import { describe, expect, it } from 'vitest';
import { plainText, safeHref } from './cells';
import { exportFileName, parseCsvImport, splitCsvLine, toCsv, toJson } from './csv';
import type { CellFormat, Column } from './types';

describe('export', () => {
  const columns: Column[] = [
    { key: 'name', label: 'Name', format: 'text' },
    { key: 'price', label: 'Unit Price', format: 'money' },
    { key: 'active', label: 'Is Active', format: 'boolean' },
  ];

  it('writes a header, one line per row, quotes where needed and no final line feed', () => {
    const csv = toCsv(
      [
        { name: 'Plain', price: { amount: 1250, currency: 'USD' }, active: true },
        { name: 'Say "hi", twice', price: 'not money', active: false },
        { name: 'Two\nlines', active: null },
      ],
      columns,
    );
    expect(csv).toBe(
      [
        'Name,Unit Price,Is Active',
        'Plain,$12.50,Yes',
        '"Say ""hi"", twice",,No',
        '"Two\nlines",,',
      ].join('\n'),
    );
    expect(csv.endsWith('\n')).toBe(false);
    expect(csv.charCodeAt(0)).not.toBe(0xfeff);
  });

  it('leaves out columns that are not passed (hidden ones)', () => {
    expect(toCsv([{ name: 'x', active: true }], [columns[0]])).toBe('Name\nx');
  });

  it('quotes a money text holding a comma', () => {
    expect(toCsv([{ price: { amount: 123450, currency: 'USD' } }], [columns[1]])).toBe(
      'Unit Price\n"$1,234.50"',
    );
  });

  it('writes JSON indented by two spaces with every field', () => {
    expect(toJson([{ id: '1', parent_label: 'Bank' }])).toBe(
      '[\n  {\n    "id": "1",\n    "parent_label": "Bank"\n  }\n]',
    );
  });

  it.each([
    ['Tax Rates', 'csv', 'tax-rates.csv'],
    ['Journal  Entries', 'json', 'journal-entries.json'],
    ['Contacts', 'csv', 'contacts.csv'],
  ] as const)('names %j as %s', (title, ext, name) => {
    expect(exportFileName(title, ext)).toBe(name);
  });
});

describe('plain text of cell formats', () => {
  const now = Date.UTC(2025, 0, 10, 12);
  it.each<[unknown, CellFormat, string]>([
    [{ a: 1 }, 'text', '{"a":1}'],
    [12, 'text', '12'],
    [undefined, 'text', ''],
    ['', 'boolean', ''],
    [0, 'boolean', 'No'],
    [1234.5, 'currency', '$1,234.50'],
    ['2025-03-05', 'date', 'Mar 5, 2025'],
    [new Date(now - 90 * 60_000).toISOString(), 'relative', '2h ago'],
    ['soon', 'relative', '—'],
    ['draft', 'badge', 'draft'],
    ['a@b.test', 'email', 'a@b.test'],
    [[{ thumbnail_url: 't.png', url: 'u.png' }, 'x.png'], 'image', 't.png'],
    [{ url: 'u.png' }, 'image', 'u.png'],
    [5, 'money', ''],
  ])('%j as %s is %j', (value, format, text) => {
    expect(plainText(value, format, now)).toBe(text);
  });

  it.each([
    ['https://example.test/a', 'https://example.test/a'],
    ['mailto:a@b.test', 'mailto:a@b.test'],
    ['/app/contacts', '/app/contacts'],
    ['javascript:alert(1)', null],
    [' JavaScript:alert(1)', null],
    ['data:text/html,x', null],
  ])('link %j opens %j', (value, href) => {
    expect(safeHref(value)).toBe(href);
  });
});

describe('import', () => {
  it.each([
    ['a,b,c', ['a', 'b', 'c']],
    ['"a,b",c', ['a,b', 'c']],
    ['"say ""hi""",x', ['say "hi"', 'x']],
    ['ab"c,d"e', ['abc,de']],
    [',,', ['', '', '']],
    ['"unclosed,x', ['unclosed,x']],
    [' padded ,x', [' padded ', 'x']],
  ])('splits %j', (line, fields) => {
    expect(splitCsvLine(line)).toEqual(fields);
  });

  it('keys fields by the normalised header and keeps every value as text', () => {
    const text = 'Description, Unit  Price ,QUANTITY,\r\nPens,1500,3,extra\r\n\r\n   \nPaper\n';
    expect(parseCsvImport(text)).toEqual([
      { description: 'Pens', unit_price: '1500', quantity: '3' },
      { description: 'Paper', unit_price: '', quantity: '' },
    ]);
  });

  it('reads one record per line, so a quoted line feed splits the record', () => {
    // The second half's closing quote opens a quoted part that runs to the end of its line.
    expect(parseCsvImport('memo,reference\n"first\nsecond",R1')).toEqual([
      { memo: 'first', reference: '' },
      { memo: 'second,R1', reference: '' },
    ]);
  });

  it.each(['', 'only,a,header', '\n\nheader\n  \n'])('imports nothing from %j', (text) => {
    expect(parseCsvImport(text)).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import { plainText, safeHref } from './cells';
import { exportFileName, readCsv, toCsv, toJson, type CsvRead } from './csv';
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

describe('reading CSV', () => {
  const table = (header: string[], rows: [number, string[]][], headerRow = 1): CsvRead => ({
    table: { header, headerRow, rows: rows.map(([row, cells]) => ({ row, cells })) },
  });

  it.each<[string, string, CsvRead]>([
    ['plain cells', 'a,b\n1,2', table(['a', 'b'], [[2, ['1', '2']]])],
    ['a trailing line feed', 'a,b\n1,2\n', table(['a', 'b'], [[2, ['1', '2']]])],
    [
      'CR LF line ends',
      'a,b\r\n1,2\r\n3,4',
      table(
        ['a', 'b'],
        [
          [2, ['1', '2']],
          [3, ['3', '4']],
        ],
      ),
    ],
    ['CR line ends', 'a,b\r1,2', table(['a', 'b'], [[2, ['1', '2']]])],
    ['a byte-order mark', '\uFEFFa,b\n1,2', table(['a', 'b'], [[2, ['1', '2']]])],
    ['a quoted comma', 'a,b\n"1,5",2', table(['a', 'b'], [[2, ['1,5', '2']]])],
    ['doubled quotes', 'a\n"say ""hi"""', table(['a'], [[2, ['say "hi"']]])],
    [
      'a quoted line feed, which the export writes',
      'memo,ref\n"first\nsecond",R1\nnext,R2',
      table(
        ['memo', 'ref'],
        [
          [2, ['first\nsecond', 'R1']],
          [3, ['next', 'R2']],
        ],
      ),
    ],
    [
      'a quoted CR LF, kept as a line feed',
      'memo\r\n"first\r\nsecond"',
      table(['memo'], [[2, ['first\nsecond']]]),
    ],
    [
      'blank rows, left out but counted',
      '\n  \na,b\n\n1,2\n , \n3,4',
      table(
        ['a', 'b'],
        [
          [5, ['1', '2']],
          [7, ['3', '4']],
        ],
        3,
      ),
    ],
    ['spaces kept inside cells', 'a\n padded ', table(['a'], [[2, [' padded ']]])],
    [
      'rows of other lengths',
      'a,b\n1\n1,2,3',
      table(
        ['a', 'b'],
        [
          [2, ['1']],
          [3, ['1', '2', '3']],
        ],
      ),
    ],
    ['only a header', 'a,b\n', table(['a', 'b'], [])],
    ['nothing', '', table([], [])],
  ])('reads %s', (_, text, expected) => {
    expect(readCsv(text)).toEqual(expected);
  });

  it.each([
    ['an unclosed quote', 'a,b\n1,2\n"open,3\n4,5', 3, 'a quoted cell is not closed'],
    [
      'text after a closing quote',
      'a\n"x"y,1',
      2,
      'a quoted cell has text after its closing quote',
    ],
  ])('refuses %s and names its row', (_, text, row, why) => {
    expect(readCsv(text)).toEqual({ fault: { row, why } });
  });
});

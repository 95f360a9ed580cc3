import { describe, expect, it } from 'vitest';
import { readCsv, toCsv, type CsvTable } from './csv';
import { linkTargets } from './importCells';
import { headerKey, planImport, problemText, type ImportProblem } from './importPlan';
import { labelMap, withLabels } from './labels';
import type { Column, FieldDef, Row } from './types';

// One field of every kind, with the columns a screen would show for them.
const fields: FieldDef[] = [
  { key: 'description', label: 'Description', kind: 'text' },
  { key: 'memo', label: 'Memo', kind: 'longtext' },
  { key: 'quantity', label: 'Quantity', kind: 'integer' },
  { key: 'unit_price', label: 'Unit Price', kind: 'money' },
  { key: 'is_active', label: 'Is Active', kind: 'checkbox' },
  { key: 'due_on', label: 'Due On', kind: 'date' },
  { key: 'tax_rate_id', label: 'Tax Rate', kind: 'link', model: 'tax_rates' },
];
const columns: Column[] = [
  { key: 'description', label: 'Description', format: 'text' },
  { key: 'memo', label: 'Memo', format: 'text' },
  { key: 'quantity', label: 'Quantity', format: 'text' },
  { key: 'unit_price', label: 'Unit Price', format: 'money' },
  { key: 'is_active', label: 'Is Active', format: 'boolean' },
  { key: 'due_on', label: 'Due On', format: 'date' },
  { key: 'tax_rate_label', label: 'Tax Rate', format: 'text' },
  { key: 'created_at', label: 'Created', format: 'relative' },
];
const target = { title: 'Lines', fields, columns };

const taxRates: Row[] = [
  { id: 't1', name: 'VAT' },
  { id: 't2', name: 'Zero rated' },
  { id: 't3', name: 'Duplicate' },
  { id: 't4', name: 'Duplicate' },
];
const context = { links: new Map([['tax_rates', linkTargets('tax rates', taxRates)]]) };

function tableOf(text: string): CsvTable {
  const read = readCsv(text);
  if ('fault' in read) throw new Error(read.fault.why);
  return read.table;
}

describe('export then import', () => {
  const created = '2025-01-01T00:00:00Z';
  const records: Row[] = [
    {
      description: 'Pens',
      memo: 'First line\nSecond line, with "quotes"',
      quantity: 3,
      unit_price: { amount: 1500, currency: 'UGX' },
      is_active: true,
      due_on: '2025-03-05',
      tax_rate_id: 't1',
    },
    {
      description: ' padded, "quoted" ',
      memo: 'Café ☕ — ünïcode',
      quantity: 0,
      unit_price: { amount: -123456, currency: 'USD' },
      is_active: false,
      due_on: '1999-12-31',
      tax_rate_id: 't2',
    },
    {
      description: 'Three-digit currency',
      quantity: 1234567,
      unit_price: { amount: 1234, currency: 'KWD' },
      tax_rate_id: 't1',
    },
    {
      description: 'Symbols',
      quantity: -2,
      unit_price: { amount: 999, currency: 'EUR' },
    },
    { description: 'Large', unit_price: { amount: 900719925474099, currency: 'UGX' } },
    { description: 'Only a description' },
  ];
  const sources = [{ key: 'tax_rate_id', labels: labelMap(taxRates) }];
  const exported = toCsv(
    withLabels(
      records.map((r, i) => ({ ...r, id: `r${i}`, created_at: created })),
      sources,
    ),
    columns,
  );

  it.each<[string, (csv: string) => string]>([
    ['as exported', (csv) => csv],
    ['with CR LF line ends', (csv) => csv.replace(/\n(?=(?:[^"]*"[^"]*")*[^"]*$)/g, '\r\n')],
    ['with a byte-order mark and a final line end', (csv) => `\uFEFF${csv}\n`],
  ])('gives back the same records %s', (_, change) => {
    const plan = planImport(tableOf(change(exported)), target, context);
    expect(plan).toEqual({ records: records.map((fields, i) => ({ row: i + 2, fields })) });
  });
});

describe('matching the header to fields', () => {
  it.each([
    ['field labels', 'Unit Price,Tax Rate'],
    ['field keys', 'unit_price,tax_rate_id'],
    ['the label column key', 'UNIT_PRICE , tax_rate_label'],
    ['labels in another case and spacing', ' unit  price ,TAX RATE'],
  ])('finds fields by %s', (_, header) => {
    expect(planImport(tableOf(`${header}\nUSD 2,VAT`), target, context)).toEqual({
      records: [
        { row: 2, fields: { unit_price: { amount: 200, currency: 'USD' }, tax_rate_id: 't1' } },
      ],
    });
  });

  it('leaves out the columns the store keeps and empty cells', () => {
    const csv = 'id,Description,Created,version,Quantity\nx1,Pens,2h ago,4,\nx2,,2h ago,4,5';
    expect(planImport(tableOf(csv), target, context)).toEqual({
      records: [
        { row: 2, fields: { description: 'Pens' } },
        { row: 3, fields: { quantity: 5 } },
      ],
    });
  });

  it('ignores an unnamed column that holds nothing', () => {
    expect(planImport(tableOf('Description,,\nPens,,\n'), target, context)).toEqual({
      records: [{ row: 2, fields: { description: 'Pens' } }],
    });
  });

  it.each(['Created', 'Created,id'])('needs one field in the header (%j)', (header) => {
    const row = header.replace(/[^,]+/g, 'x');
    expect(planImport(tableOf(`${header}\n${row}`), target, context)).toEqual({
      problems: [{ why: 'The header row names no field of Lines.' }],
    });
  });

  it('normalises header names', () => {
    expect(headerKey('  Unit \t Price ')).toBe('unit_price');
  });
});

describe('a file with problems imports nothing', () => {
  it.each<[string, string, ImportProblem[]]>([
    [
      'an unknown column',
      'Description,Colour\nPens,Red',
      [{ row: 1, column: 'Colour', why: 'Lines has no field of this name' }],
    ],
    [
      'two columns for one field',
      'Unit Price,unit_price\n1,2',
      [{ row: 1, column: 'unit_price', why: 'fills the same field as the column “Unit Price”' }],
    ],
    [
      'values under a column with no name',
      'Description,\nPens,\nPaper,oops',
      [{ row: 3, column: 'column 2', why: 'this column has no name in the header row' }],
    ],
    [
      'more cells than the header names',
      'Description\nPens,3',
      [{ row: 2, why: 'this row has 2 cells, but the header names 1 columns' }],
    ],
    [
      'a row with no value',
      'Description,Created\n,1d ago',
      [{ row: 2, why: 'this row has no value for any field of Lines' }],
    ],
    [
      'cells that do not convert, each named',
      [
        'Quantity,Unit Price,Is Active,Due On,Tax Rate',
        'three,USD 1.005,maybe,3d ago,Nope',
        '2,UGX 5,Yes,2025-01-01,Duplicate',
      ].join('\n'),
      [
        { row: 2, column: 'Quantity', value: 'three', why: 'not a whole number' },
        {
          row: 2,
          column: 'Unit Price',
          value: 'USD 1.005',
          why: 'USD amounts have at most 2 decimal places',
        },
        { row: 2, column: 'Is Active', value: 'maybe', why: 'not Yes or No' },
        {
          row: 2,
          column: 'Due On',
          value: '3d ago',
          why: 'a relative time, not a date (write it as YYYY-MM-DD)',
        },
        {
          row: 2,
          column: 'Tax Rate',
          value: 'Nope',
          why: 'none of the tax rates has this id or name',
        },
        {
          row: 3,
          column: 'Tax Rate',
          value: 'Duplicate',
          why: '2 of the tax rates have this name; write the id instead',
        },
      ],
    ],
  ])('%s', (_, csv, problems) => {
    expect(planImport(tableOf(csv), target, context)).toEqual({ problems });
  });
});

describe('problem texts', () => {
  it.each<[ImportProblem, string]>([
    [
      { row: 4, column: 'Quantity', value: 'three', why: 'not a whole number' },
      'Row 4, Quantity “three”: not a whole number',
    ],
    [{ row: 2, why: 'a quoted cell is not closed' }, 'Row 2: a quoted cell is not closed'],
    [
      { row: 1, column: 'Colour', why: 'Lines has no field of this name' },
      'Row 1, Colour: Lines has no field of this name',
    ],
    [
      { row: 3, column: 'Memo', value: `two\nlines ${'x'.repeat(80)}`, why: 'too long' },
      `Row 3, Memo “${`two ↵ lines ${'x'.repeat(80)}`.slice(0, 59)}…”: too long`,
    ],
    [{ why: 'The file has no rows below its header.' }, 'The file has no rows below its header.'],
  ])('%j reads %j', (problem, text) => {
    expect(problemText(problem)).toBe(text);
  });
});

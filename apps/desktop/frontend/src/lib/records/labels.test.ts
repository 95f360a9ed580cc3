import { describe, expect, it } from 'vitest';
import { displayLabel, labelKeyFor, labelMap, withLabels } from './labels';
import { formValuesFrom, linkPlaceholder } from './formValues';
import type { FieldDef } from './types';

describe('display label', () => {
  it.each([
    [{ id: '1', name: 'Acme', title: 'T', email: 'e@x' }, 'Acme'],
    [{ id: '1', name: '', title: 'Title' }, ''],
    [{ id: '1', name: null, title: 'Title' }, 'Title'],
    [{ id: '1', first_name: 'Ada', last_name: 'Lovelace' }, 'Ada Lovelace'],
    [{ id: '1', first_name: '', last_name: 'Lovelace' }, 'Lovelace'],
    [{ id: '1', first_name: '', email: 'ada@x.test' }, 'ada@x.test'],
    [{ id: 'e-7', reference: 'JE-1' }, 'e-7'],
    [{ id: 42 }, '42'],
    [{ name: 7 }, '7'],
  ])('%j is named %j', (record, label) => {
    expect(displayLabel(record)).toBe(label);
  });

  it.each([
    ['parent_id', 'parent_label'],
    ['default_tax_rate_id', 'default_tax_rate_label'],
    ['reverses_id', 'reverses_label'],
    ['owner', 'owner_label'],
  ])('%s gives %s', (key, label) => {
    expect(labelKeyFor(key)).toBe(label);
  });
});

describe('label columns', () => {
  const accounts = [
    { id: 1, name: 'Cash' },
    { id: 'b', name: 'Bank' },
  ];

  it('finds linked records by id as text, and gives "" when not found', () => {
    const rows = withLabels(
      [
        { id: 'r1', parent_id: '1' },
        { id: 'r2', parent_id: 'b' },
        { id: 'r3', parent_id: 'gone' },
        { id: 'r4' },
      ],
      [{ key: 'parent_id', labels: labelMap(accounts) }],
    );
    expect(rows.map((r) => r.parent_label)).toEqual(['Cash', 'Bank', '', '']);
  });

  it('keeps a derived row while neither the record nor the linked list changes', () => {
    const record = { id: 'r1', parent_id: 'b' };
    const sources = [{ key: 'parent_id', labels: labelMap(accounts) }];
    const first = withLabels([record], sources)[0];
    expect(withLabels([record], [...sources])[0]).toBe(first);
    const renamed = [{ key: 'parent_id', labels: labelMap([{ id: 'b', name: 'Savings' }]) }];
    expect(withLabels([record], renamed)[0].parent_label).toBe('Savings');
  });

  it('returns the rows unchanged without links', () => {
    const rows = [{ id: '1' }];
    expect(withLabels(rows, [])).toBe(rows);
  });
});

describe('form values from a record', () => {
  const fields: FieldDef[] = [
    { key: 'name', label: 'Name', kind: 'text' },
    { key: 'address', label: 'Address', kind: 'longtext' },
    { key: 'locked_through', label: 'Locked Through', kind: 'date' },
    { key: 'is_active', label: 'Is Active', kind: 'checkbox' },
    { key: 'unit_price', label: 'Unit Price', kind: 'money' },
    { key: 'quantity', label: 'Quantity', kind: 'integer' },
    { key: 'parent_id', label: 'Parent', kind: 'link', model: 'accounts' },
  ];

  it('starts a new record from empty values, active', () => {
    expect(formValuesFrom(fields)).toEqual({
      name: '',
      address: '',
      locked_through: '',
      is_active: true,
      unit_price: { amount: 0, currency: 'UGX' },
      quantity: 0,
      parent_id: '',
    });
  });

  it('fills each kind from the record', () => {
    expect(
      formValuesFrom(fields, {
        name: 12,
        address: 'Plot 4\nKampala',
        locked_through: '2025-03-31T00:00:00Z',
        is_active: 1,
        unit_price: { amount: 1250, currency: 'USD' },
        quantity: 3,
        parent_id: 99,
      }),
    ).toEqual({
      name: '12',
      address: 'Plot 4\nKampala',
      locked_through: '2025-03-31',
      is_active: true,
      unit_price: { amount: 1250, currency: 'USD' },
      quantity: 3,
      parent_id: '99',
    });
  });

  it('reads imported text in money and integer fields', () => {
    const values = formValuesFrom(fields, { unit_price: '1500', quantity: '4' });
    expect(values.unit_price).toEqual({ amount: 1500, currency: 'UGX' });
    expect(values.quantity).toBe(4);
    expect(formValuesFrom(fields, { unit_price: 'n/a', quantity: 'x' })).toMatchObject({
      unit_price: { amount: 0, currency: 'UGX' },
      quantity: 0,
    });
  });

  it('makes the link placeholder from the label', () => {
    expect(linkPlaceholder('Income Account')).toBe('Select income account…');
  });
});

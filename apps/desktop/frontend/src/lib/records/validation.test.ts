import { describe, expect, it } from 'vitest';
import { formValuesFrom, submittedValues } from './formValues';
import type { FieldDef } from './types';
import { bpsFromPercent, fieldProblem, percentFromBps, recordProblems } from './validation';

const name: FieldDef = {
  key: 'name',
  label: 'Name',
  kind: 'text',
  rules: { required: true, maxLength: 5 },
};
const currency: FieldDef = {
  key: 'cur',
  label: 'Currency',
  kind: 'text',
  rules: { format: 'currency' },
};
const fy: FieldDef = { key: 'fy', label: 'Start', kind: 'text', rules: { format: 'monthDay' } };
const email: FieldDef = { key: 'email', label: 'Email', kind: 'text', rules: { format: 'email' } };
const terms: FieldDef = {
  key: 'terms',
  label: 'Terms',
  kind: 'integer',
  rules: { min: 0, max: 3650 },
};
const rate: FieldDef = {
  key: 'rate_bps',
  label: 'Rate',
  kind: 'percent',
  rules: { min: 0, max: 100 },
};

describe('record checks before saving', () => {
  it.each<[string, FieldDef, unknown, string | null]>([
    ['a missing required text', name, '  ', 'Name is required.'],
    ['a text over its length', name, 'abcdef', 'Name can have at most 5 characters.'],
    ['a text at its length', name, 'abcde', null],
    ['a lower-case currency', currency, 'ugx', 'Currency must be a three-letter code such as UGX.'],
    ['a currency code', currency, 'UGX', null],
    ['an empty optional currency', currency, '', null],
    ['a month without a day', fy, '13-01', 'Start must be a month and day (MM-DD).'],
    ['the 30th of February', fy, '02-30', 'Start must be a month and day (MM-DD).'],
    ['a month and day', fy, '07-01', null],
    ['an e-mail without a dot', email, 'grace@example', 'Email must be an e-mail address.'],
    ['an e-mail', email, 'grace@example.com', null],
    ['negative terms', terms, -3, 'Terms must be at least 0.'],
    ['terms over ten years', terms, 4000, 'Terms must be at most 3650.'],
    ['a rate over 100 %', rate, 150, 'Rate must be at most 100.'],
    ['a rate', rate, 18, null],
  ])('%s', (_what, field, value, problem) => {
    expect(fieldProblem(field, value)).toBe(problem);
  });

  it('names every wrong field of a record and nothing for a good one', () => {
    const fields = [name, currency, terms];
    expect(recordProblems(fields, { name: '', cur: 'usd', terms: 30 })).toEqual({
      name: 'Name is required.',
      cur: 'Currency must be a three-letter code such as UGX.',
    });
    expect(recordProblems(fields, { name: 'Acme', cur: 'USD', terms: 30 })).toEqual({});
  });

  it('shows rates as percentages and sends them in basis points', () => {
    expect(formValuesFrom([rate], { rate_bps: 1250 })).toEqual({ rate_bps: 12.5 });
    expect(submittedValues([rate], { rate_bps: 18 })).toEqual({ rate_bps: 1800 });
    expect(bpsFromPercent(0.05)).toBe(5);
    expect(percentFromBps('abc')).toBe(0);
  });

  it('starts a new record active and keeps a stored one as it is', () => {
    const active: FieldDef = { key: 'is_active', label: 'Is Active', kind: 'checkbox' };
    const system: FieldDef = { key: 'is_system', label: 'Is System', kind: 'checkbox' };
    expect(formValuesFrom([active, system])).toEqual({ is_active: true, is_system: false });
    expect(formValuesFrom([active], { is_active: false })).toEqual({ is_active: false });
  });
});

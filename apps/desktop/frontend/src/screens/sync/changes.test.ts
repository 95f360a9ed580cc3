import { describe, expect, it } from 'vitest';
import {
  chipText,
  chooseAll,
  choiceStatusText,
  conflictFields,
  detailRows,
  detailValue,
  mergeConflict,
  recordDisplayName,
  stillNeeded,
} from './changes';
import type { OutboxEntry } from '../../lib/types';

describe('conflict merge', () => {
  it('with no differing field offers nothing to choose and sends the server copy', () => {
    const local = { id: 'c1', name: 'Acme', version: 3, updated_at: 'a' };
    const server = { id: 'c1', name: 'Acme', version: 4, updated_at: 'b', created_at: 'x' };
    const fields = conflictFields(local, server);
    expect(fields.map((f) => [f.name, f.unchanged])).toEqual([['name', true]]);
    expect(stillNeeded(fields, {})).toBe(0);
    expect(choiceStatusText(fields, {})).toBe('Nothing differs.');
    expect(mergeConflict(local, server, fields, {}, 'c1')).toEqual(server);
  });

  it('with two differing fields needs two choices; "Keep all of mine" gives both', () => {
    const local = { id: 'c1', email: 'new@acme.test', name: 'Acme Ltd', phone: '1', version: 2 };
    const server = {
      id: 'c1',
      email: 'old@acme.test',
      name: 'Acme Traders',
      phone: '1',
      version: 5,
    };
    const fields = conflictFields(local, server);
    expect(fields.map((f) => f.name)).toEqual(['email', 'name', 'phone']);
    expect(choiceStatusText(fields, {})).toBe('2 of 2 fields still need a choice.');
    expect(choiceStatusText(fields, { email: 'local' })).toBe('1 of 2 fields still need a choice.');

    const mine = chooseAll(fields, 'local');
    expect(mine).toEqual({ email: 'local', name: 'local' });
    expect(choiceStatusText(fields, mine)).toBe('Every field has a choice.');
    expect(mergeConflict(local, server, fields, mine, 'c1')).toEqual({
      id: 'c1',
      email: 'new@acme.test',
      name: 'Acme Ltd',
      phone: '1',
      version: 5,
    });

    const mixed = { email: 'local', name: 'server' } as const;
    expect(mergeConflict(local, server, fields, mixed, 'c1')).toEqual({
      ...server,
      email: 'new@acme.test',
    });
  });

  it('a field only one side has is removed when the side without it is chosen', () => {
    const fields = conflictFields({ tax_id: 'T' }, {});
    expect(fields[0]).toMatchObject({ name: 'tax_id', unchanged: false });
    expect(mergeConflict({ tax_id: 'T' }, { id: 's' }, fields, { tax_id: 'server' }, 'e')).toEqual({
      id: 'e',
    });
    expect(choiceStatusText(fields, {})).toBe('1 of 1 field still need a choice.');
  });

  it('compares values by their JSON text and sets the entry id', () => {
    const fields = conflictFields(
      { id: 'x', price: { amount: 5, currency: 'UGX' } },
      { id: 'y', price: { amount: 5, currency: 'UGX' } },
    );
    expect(fields[0].unchanged).toBe(true);
    expect(mergeConflict({}, { id: 'y' }, fields, {}, 'entity').id).toBe('entity');
  });

  it.each([
    [null, '(empty)'],
    [undefined, '(empty)'],
    [{ a: 1 }, '{"a":1}'],
    [[1, 2], '[1,2]'],
    [true, 'true'],
    ['text', 'text'],
  ])('a chip shows %o as %s', (value, text) => {
    expect(chipText(value)).toBe(text);
  });
});

describe('change details', () => {
  it.each([
    [null, '—'],
    [[1], '1 item'],
    [[1, 2, 3], '3 items'],
    [{ name: 'logo.png' }, 'logo.png'],
    [{ url: 'x' }, 'attached'],
    [42, '42'],
    ['x'.repeat(60), 'x'.repeat(60)],
    ['y'.repeat(70), `${'y'.repeat(57)}…`],
  ])('shows %o as %s', (value, text) => {
    expect(detailValue(value)).toBe(text);
  });

  it('leaves out the fields never listed', () => {
    expect(
      detailRows({
        id: '1',
        _deleted: true,
        version: 1,
        name: 'Acme',
        created_at: 'x',
        deleted_at: null,
      }),
    ).toEqual([['name', 'Acme']]);
    expect(detailRows(null)).toEqual([]);
  });

  it('names a record by its first non-empty name candidate, else by its id', () => {
    const entry = { EntityID: '0192abcd-ef01-7000-8000-000000000000' } as OutboxEntry;
    expect(recordDisplayName(entry, { name: '', sku: 'SKU-1', email: 'a@b' })).toBe('SKU-1');
    expect(recordDisplayName(entry, {})).toBe('0192abcd…');
  });
});

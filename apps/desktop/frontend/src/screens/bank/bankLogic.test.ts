import { describe, expect, it } from 'vitest';
import {
  accountChoices,
  canMatchChosen,
  confirmedText,
  createTargetLabel,
  documentChoices,
  importedText,
  withChoice,
  type Movement,
  type StatementLine,
} from './bankLogic';

const ugx = (amount: number) => ({ amount, currency: 'UGX' });

function line(amount: number, matched: string[] = []): StatementLine {
  return {
    id: 'l1',
    date: '2026-11-06',
    description: 'LINE',
    reference: '',
    amount: ugx(amount),
    matched_journal_line_ids: matched,
  };
}

function movement(id: string, amount: number): Movement {
  return {
    journal_line_id: id,
    journal_entry_id: `e-${id}`,
    date: '2026-11-04',
    amount: ugx(amount),
    reference: '',
    memo: '',
    source_type: 'payment',
    contact_name: '',
    matched: false,
  };
}

describe('bank rules', () => {
  it('names the target of a movement made from a line', () => {
    const cases: [kind: string, amount: number, label: string][] = [
      ['payment', 250000, 'Invoice'],
      ['payment', -12000, 'Bill'],
      ['expense', -12000, 'Expense account'],
      ['transfer', 5000, 'Other account'],
      ['transfer', -5000, 'Other account'],
    ];
    for (const [kind, amount, label] of cases) {
      expect(createTargetLabel(kind, line(amount)), `${kind} ${amount}`).toBe(label);
    }
  });

  it('offers only documents with something outstanding', () => {
    const format = (m: { amount: number }) => String(m.amount);
    const documents = [
      { id: 'i1', number: 'INV-0001', outstanding: ugx(5000) },
      { id: 'i2', number: 'INV-0002', outstanding: ugx(0) },
      { id: 'i3', number: 'INV-0003' },
    ];
    expect(documentChoices(documents, format)).toEqual([
      { value: 'i1', label: 'INV-0001 · 5000 outstanding' },
    ]);
  });

  it('offers active accounts other than the bank, expense accounts only for an expense', () => {
    const accounts = [
      { id: 'x10', code: '6500', name: 'Bank Charges', type: 'expense' },
      { id: 'x2', code: '6300', name: 'Office Supplies', type: 'expense' },
      { id: 'x3', code: '6400', name: 'Old', type: 'expense', is_active: false },
      { id: 'bank1', code: '1000', name: 'Bank', type: 'asset' },
      { id: 'c1', code: '1010', name: 'Cash', type: 'asset' },
    ];
    const cases: [kind: string, labels: string[]][] = [
      ['expense', ['6300 Office Supplies', '6500 Bank Charges']],
      ['transfer', ['1010 Cash', '6300 Office Supplies', '6500 Bank Charges']],
    ];
    for (const [kind, labels] of cases) {
      expect(
        accountChoices(accounts, kind, 'bank1').map((c) => c.label),
        kind,
      ).toEqual(labels);
    }
  });

  it('matches chosen movements only when they add up to an unmatched line', () => {
    const movements = [movement('m1', 30000), movement('m2', 20000)];
    const cases: [name: string, l: StatementLine, chosen: string[], busy: boolean, ok: boolean][] =
      [
        ['adds up', line(50000), ['m1', 'm2'], false, true],
        ['short', line(50000), ['m1'], false, false],
        ['none chosen', line(0), [], false, false],
        ['already matched', line(50000, ['m9']), ['m1', 'm2'], false, false],
        ['busy', line(50000), ['m1', 'm2'], true, false],
      ];
    for (const [name, l, chosen, busy, ok] of cases) {
      expect(canMatchChosen(l, movements, new Set(chosen), busy), name).toBe(ok);
    }
  });

  it('adds and removes a choice without changing the given set', () => {
    const chosen = new Set(['m1']);
    expect([...withChoice(chosen, 'm2', true)]).toEqual(['m1', 'm2']);
    expect([...withChoice(chosen, 'm1', false)]).toEqual([]);
    expect([...chosen]).toEqual(['m1']);
  });

  it('words the notices of confirming and importing', () => {
    expect(confirmedText(1)).toBe('Confirmed 1 proposed match.');
    expect(confirmedText(3)).toBe('Confirmed 3 proposed matches.');
    const imports: [answer: { added?: number; skipped?: number }, text: string][] = [
      [{ added: 3, skipped: 1 }, 'Imported 3 statement lines (1 already there).'],
      [{ added: 3, skipped: 0 }, 'Imported 3 statement lines.'],
      [{}, 'Imported 0 statement lines.'],
    ];
    for (const [answer, text] of imports) expect(importedText(answer)).toBe(text);
  });
});

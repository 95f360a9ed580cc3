import { configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { formatMoney } from '../../lib/format/money';
import { FakeLocalStore } from '../../lib/records/testing';
import '../../shell/AppLayout'; // compiled up front: the first route opens in time
import { renderApp } from '../../test/renderApp';
import { baseHandlers, server, useMockServer } from '../../test/server';
import { routes as recordRoutes } from '../records/routes';
import './JournalEditor'; // compiled up front, so the lazy route opens in time
import {
  balanceText,
  balancingLine,
  journalProblems,
  journalTotals,
  linesOfEntry,
  newJournalLine,
  savePlan,
  withAmount,
  type JournalLine,
} from './journalModel';
import { routes } from './routes';

configure({ asyncUtilTimeout: 5_000 });

const store = vi.hoisted(() => ({ current: null as unknown as FakeLocalStore }));
vi.mock('../../lib/bridge', async (original) => {
  const { bridgeOverrides } = await import('../../lib/records/testing');
  return {
    ...(await original<typeof import('../../lib/bridge')>()),
    ...bridgeOverrides(() => store.current),
  };
});

useMockServer();

const line = (debit: number, credit: number, extra: Partial<JournalLine> = {}): JournalLine => ({
  ...newJournalLine(),
  account_id: 'a-bank',
  debit,
  credit,
  ...extra,
});
const header = { reference: 'JE-9', entry_date: '2025-03-01', memo: '' };

describe('journal entry rules', () => {
  it.each([
    ['balanced', header, [line(500, 0), line(0, 500)], []],
    ['blank lines are ignored', header, [line(500, 0), newJournalLine(), line(0, 500)], []],
    [
      'credits short',
      header,
      [line(500, 0), line(0, 400)],
      ['Debits and credits differ by UGX 100. The entry can be saved once they are equal.'],
    ],
    ['only debits', header, [line(500, 0)], ['An entry needs at least one debit and one credit.']],
    [
      'nothing entered',
      header,
      [newJournalLine(), newJournalLine()],
      ['An entry needs at least one debit and one credit.'],
    ],
    [
      'a line on both sides',
      header,
      [line(500, 500), line(0, 0, { description: 'note' })],
      ['Line 1: enter a debit or a credit, not both.', 'Line 2: enter a debit or a credit.'],
    ],
    [
      'no account, no date, a negative amount',
      { ...header, entry_date: '' },
      [line(500, 0, { account_id: null }), line(-500, 0)],
      [
        'Enter the entry date.',
        'Line 1: choose an account.',
        'Line 2: amounts cannot be negative.',
        'An entry needs at least one debit and one credit.',
      ],
    ],
  ])('%s', (_name, h, lines, problems) => {
    // The locale's currency format may space the code with a no-break space.
    const shown = journalProblems(h, lines, 'UGX').map((p) => p.replace(/\s/g, ' '));
    expect(shown).toEqual(problems);
  });

  it('adds up the running totals and the difference', () => {
    expect(journalTotals([line(700, 0), line(0, 250), line(0, 400)])).toEqual({
      debit: 700,
      credit: 650,
      difference: 50,
    });
  });

  it('writes a new entry before its lines, in grid order, skipping blank lines', () => {
    const a = line(900, 0, { description: ' Capital in ' });
    const b = line(0, 900, { account_id: 'a-equity' });
    const steps = savePlan({
      entryId: 'e-1',
      entryStored: false,
      header: { ...header, reference: ' JE-9 ' },
      lines: [a, newJournalLine(), b],
      currency: 'KES',
      storedLineIds: new Set(),
    });
    expect(steps.map((s) => [s.op, s.model, s.id])).toEqual([
      ['create', 'journal_entries', 'e-1'],
      ['create', 'journal_lines', a.id],
      ['create', 'journal_lines', b.id],
    ]);
    expect(steps[0]).toMatchObject({
      fields: { reference: 'JE-9', entry_date: '2025-03-01', source_type: '', reverses_id: '' },
    });
    expect(steps[1]).toMatchObject({
      fields: {
        journal_entry_id: 'e-1',
        account_id: 'a-bank',
        debit: { amount: 900, currency: 'KES' },
        credit: { amount: 0, currency: 'KES' },
        memo: 'Capital in',
        position: 0,
      },
    });
    expect(steps[2]).toMatchObject({ fields: { position: 1, account_id: 'a-equity' } });
  });

  it('updates kept lines, creates added ones and deletes removed ones of a stored entry', () => {
    const kept = line(300, 0, { id: 'l-1' });
    const added = line(0, 300);
    const steps = savePlan({
      entryId: 'e-1',
      entryStored: true,
      header,
      lines: [kept, added],
      currency: 'UGX',
      storedLineIds: new Set(['l-1', 'l-2']),
    });
    expect(steps.map((s) => [s.op, s.model, s.id])).toEqual([
      ['update', 'journal_entries', 'e-1'],
      ['update', 'journal_lines', 'l-1'],
      ['create', 'journal_lines', added.id],
      ['delete', 'journal_lines', 'l-2'],
    ]);
    // Only the header's own fields change: where the entry came from stays as it was.
    expect(steps[0]).toEqual({
      op: 'update',
      model: 'journal_entries',
      id: 'e-1',
      fields: { reference: 'JE-9', entry_date: '2025-03-01', memo: '' },
    });
  });

  it("finds an entry's lines in their saved order", () => {
    const rows = [
      { id: 'x', journal_entry_id: 'e-2', position: 0 },
      { id: 'b', journal_entry_id: 'e-1', position: 1 },
      { id: 'c', journal_entry_id: 'e-1', created_at: '2025-01-02T00:00:00Z' },
      { id: 'a', journal_entry_id: 'e-1', position: 0 },
    ];
    expect(linesOfEntry(rows, 'e-1').map((r) => r.id)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    [
      'credits short',
      300,
      { debit: 0, credit: 300 },
      `Out of balance by ${formatMoney({ amount: 300, currency: 'UGX' })} (credits short)`,
    ],
    [
      'debits short',
      -300,
      { debit: 300, credit: 0 },
      `Out of balance by ${formatMoney({ amount: 300, currency: 'UGX' })} (debits short)`,
    ],
    ['balanced', 0, { debit: 0, credit: 0 }, 'Balanced'],
  ])('%s: a new line balances the entry, and the balance says so', (_, gap, amounts, text) => {
    expect(balancingLine(gap)).toMatchObject({ ...amounts, account_id: null });
    expect(balanceText(gap, 'UGX')).toBe(text);
  });

  it.each([
    ['a debit clears the credit', line(0, 500), 'debit', 200, { debit: 200, credit: 0 }],
    ['a credit clears the debit', line(500, 0), 'credit', 200, { debit: 0, credit: 200 }],
    ['a cleared debit keeps the credit', line(100, 500), 'debit', 0, { debit: 0, credit: 500 }],
  ] as const)('%s', (_, before, side, amount, after) => {
    expect(withAmount(before, side, amount)).toEqual(after);
  });
});

const stamp = { created_at: '2025-01-01T00:00:00Z', updated_at: '2025-01-01T00:00:00Z' };
const ugx = (amount: number) => ({ amount, currency: 'UGX' });

beforeEach(() => {
  server.use(...baseHandlers());
  store.current = new FakeLocalStore({
    companies: [{ id: 'co', name: 'Acme', base_currency: 'UGX', ...stamp }],
    accounts: [
      { id: 'a-bank', code: '1000', name: 'Bank', type: 'asset', is_active: true, ...stamp },
      { id: 'a-eq', code: '3000', name: "Owner's Equity", type: 'equity', ...stamp },
    ],
    journal_entries: [
      { id: 'je-1', reference: 'JE-1', entry_date: '2025-02-03', memo: 'Loan', ...stamp },
      {
        id: 'je-inv',
        reference: 'INV-0001',
        entry_date: '2025-02-04',
        source_type: 'invoice',
        source_id: 'inv-1',
        ...stamp,
      },
    ],
    journal_lines: [
      {
        id: 'l-1',
        journal_entry_id: 'je-1',
        account_id: 'a-bank',
        debit: ugx(1000),
        credit: ugx(0),
        memo: 'In',
        position: 0,
        ...stamp,
      },
      {
        id: 'l-2',
        journal_entry_id: 'je-1',
        account_id: 'a-eq',
        debit: ugx(0),
        credit: ugx(1000),
        memo: 'Out',
        position: 1,
        ...stamp,
      },
    ],
  });
});

const open = (path: string) =>
  renderApp({ path, token: 'tok', registrations: [...recordRoutes, ...routes] });

async function chooseAccount(row: HTMLElement, name: string) {
  const user = userEvent.setup();
  await user.click(within(row).getByLabelText('Account'));
  await user.click(await screen.findByRole('option', { name }));
}

describe('journal entry editor', { timeout: 60_000 }, () => {
  it('is reached from the list and saves only a balanced entry, entry first', async () => {
    const app = await open('/app/journal_entries/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'New JournalEntry' }));
    expect(await screen.findByRole('heading', { name: 'New journal entry' })).toBeInTheDocument();
    const save = screen.getByRole('button', { name: 'Save entry' });
    expect(save).toBeDisabled();

    await user.type(screen.getByLabelText('Reference'), 'JE-2');
    const [first, second] = screen.getAllByTestId('journal-line');
    await chooseAccount(first, '1000 Bank');
    await user.type(within(first).getByLabelText('Debit'), '250,000');
    await chooseAccount(second, "3000 Owner's Equity");
    await user.type(within(second).getByLabelText('Credit'), '200000');
    await user.tab();
    expect(screen.getByTestId('journal-balance')).toHaveTextContent(
      'Out of balance by UGX 50,000 (credits short)',
    );
    expect(screen.getByTestId('total-debit')).toHaveTextContent('UGX 250,000');
    expect(save).toBeDisabled();
    expect(store.current.callsOf('LocalCreate')).toEqual([]);

    // The added line offers what balances the entry.
    await user.click(screen.getByRole('button', { name: 'Add line' }));
    const third = screen.getAllByTestId('journal-line')[2];
    expect(within(third).getByLabelText('Credit')).toHaveValue('50,000');
    await chooseAccount(third, "3000 Owner's Equity");
    expect(screen.getByTestId('journal-balance')).toHaveTextContent('Balanced');
    await user.click(save);

    await waitFor(() => expect(app.location().replace(/\/$/, '')).toBe('/app/journal_entries'));
    const creates = store.current.callsOf('LocalCreate');
    expect(creates.map(([model]) => model)).toEqual([
      'journal_entries',
      'journal_lines',
      'journal_lines',
      'journal_lines',
    ]);
    const entryId = creates[0][1];
    expect(creates.slice(1).map(([, , fields]) => fields)).toEqual([
      expect.objectContaining({ journal_entry_id: entryId, debit: ugx(250000), position: 0 }),
      expect.objectContaining({ journal_entry_id: entryId, credit: ugx(200000), position: 1 }),
      expect.objectContaining({ journal_entry_id: entryId, credit: ugx(50000), position: 2 }),
    ]);
  });

  it('opens a stored entry from its row with its lines, and saves changes in place', async () => {
    const app = await open('/app/journal_entries/');
    const user = userEvent.setup();
    await user.click(await screen.findByRole('cell', { name: 'JE-1' }));
    expect(await screen.findByRole('heading', { name: 'Journal entry JE-1' })).toBeInTheDocument();
    const rows = screen.getAllByTestId('journal-line');
    expect(rows.map((r) => within(r).getByLabelText('Description'))).toEqual([
      expect.objectContaining({ value: 'In' }),
      expect.objectContaining({ value: 'Out' }),
    ]);
    expect(screen.getByTestId('journal-balance')).toHaveTextContent('Balanced');

    // Removing a line unbalances the entry; putting one back balances it again.
    await user.click(within(rows[1]).getByRole('button', { name: 'Remove line' }));
    expect(screen.getByRole('button', { name: 'Save entry' })).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Add line' }));
    await chooseAccount(screen.getAllByTestId('journal-line')[1], "3000 Owner's Equity");
    await user.click(screen.getByRole('button', { name: 'Save entry' }));

    await waitFor(() => expect(app.location().replace(/\/$/, '')).toBe('/app/journal_entries'));
    expect(store.current.callsOf('LocalUpdate').map(([model, id]) => [model, id])).toEqual([
      ['journal_entries', 'je-1'],
      ['journal_lines', 'l-1'],
    ]);
    expect(store.current.callsOf('LocalCreate')).toHaveLength(1);
    expect(store.current.callsOf('LocalDelete')).toEqual([['journal_lines', 'l-2']]);
  });

  it('finishes a save that failed part way without writing a line twice', async () => {
    await open('/app/journal_entries/editor');
    const user = userEvent.setup();
    await screen.findByRole('heading', { name: 'New journal entry' });
    const [first, second] = screen.getAllByTestId('journal-line');
    await chooseAccount(first, '1000 Bank');
    await user.type(within(first).getByLabelText('Debit'), '10');
    await chooseAccount(second, "3000 Owner's Equity");
    await user.type(within(second).getByLabelText('Credit'), '10');
    await user.tab();

    const realCreate = store.current.LocalCreate.bind(store.current);
    let creates = 0;
    store.current.LocalCreate = async (...args) => {
      if (++creates === 3) throw new Error('disk full');
      return realCreate(...args);
    };
    await user.click(screen.getByRole('button', { name: 'Save entry' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The entry was not saved completely: disk full. Save again to finish.',
    );
    await user.click(screen.getByRole('button', { name: 'Save entry' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    // Entry and first line were created once and then updated; the second line created once.
    const models = (method: string) => store.current.callsOf(method).map(([m, id]) => `${m}:${id}`);
    expect(new Set(models('LocalCreate')).size).toBe(models('LocalCreate').length);
    expect(models('LocalUpdate')).toHaveLength(2);
  });

  it('shows an entry posted from a document without letting it change', async () => {
    await open('/app/journal_entries/editor/je-inv');
    expect(await screen.findByRole('note')).toHaveTextContent(
      'This entry was posted from a document',
    );
    expect(screen.getByLabelText('Reference')).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Save entry' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Add line' })).toBeNull();
  });
});

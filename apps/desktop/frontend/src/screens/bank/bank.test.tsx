import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { describe, expect, it } from 'vitest';
import { NO_CONNECTION_TEXT } from '../../lib/api';
import { formatMoney } from '../../lib/format/money';
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import { mappingComplete, proposeMapping } from './bankLogic';
import { routes } from './routes';
// Loaded up front, so the first test does not wait for the screen's module.
import './BankScreen';

useMockServer();

const ugx = (amount: number) => ({ amount, currency: 'UGX' });
const ALL = ['bank.view', 'bank.import', 'bank.reconcile'];

function movement(id: string, date: string, amount: number, reference: string) {
  return {
    journal_line_id: id,
    journal_entry_id: `e-${id}`,
    date,
    amount: ugx(amount),
    reference,
    memo: '',
    source_type: 'payment',
    contact_name: 'Acme Traders',
    matched: false,
  };
}

function workspace() {
  return {
    account: { id: 'bank1', name: 'Bank', code: '1000' },
    currency: 'UGX',
    lines: [
      { id: 'l1', date: '2026-11-06', description: 'ACME PAY-0001', reference: '', amount: ugx(250000), matched_journal_line_ids: [] as string[] },
      { id: 'l2', date: '2026-11-21', description: 'TWO CHEQUES', reference: '', amount: ugx(50000), matched_journal_line_ids: [] as string[] },
      { id: 'l3', date: '2026-11-25', description: 'STATIONERY', reference: '', amount: ugx(-12000), matched_journal_line_ids: [] as string[] },
    ],
    movements: [
      movement('m1', '2026-11-04', 250000, 'PAY-0001'),
      movement('m2', '2026-11-20', 30000, 'PAY-0002'),
      movement('m3', '2026-11-20', 20000, 'PAY-0003'),
    ],
    proposals: [{ line_id: 'l1', journal_line_ids: ['m1'] }],
    csv_mapping: null,
    last_reconciliation: null,
  };
} // prettier-ignore

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

/** A bank server answering from one workspace, recording what the screen sends. */
function bankServer(permissions = ALL) {
  const sent: Sent[] = [];
  const ws = workspace();
  const imports = [
    { id: 'i2', file_name: 'wrong-account.ofx', format: 'ofx', added: 1, skipped: 0, created_at: '2026-12-02T09:30:00Z', lines: 1, matched: 0, reconciled: 0 },
    { id: 'i1', file_name: 'november.ofx', format: 'ofx', added: 3, skipped: 0, created_at: '2026-12-01T09:00:00Z', lines: 3, matched: 2, reconciled: 0 },
  ]; // prettier-ignore
  const record = async (request: Request) => {
    const path = new URL(request.url).pathname.replace('/api/v1', '');
    let body: unknown = null;
    if (request.headers.get('content-type')?.includes('multipart')) {
      body = Object.fromEntries((await request.formData()).entries());
    } else if (request.method !== 'GET' && request.method !== 'DELETE') {
      body = await request.json();
    }
    sent.push({ method: request.method, path, body });
  };
  server.use(
    http.get(`${API}/bank/accounts`, () =>
      HttpResponse.json({ data: [{ id: 'bank1', code: '1000', name: 'Bank', subtype: 'bank' }] }),
    ),
    http.get(`${API}/bank/accounts/bank1/workspace`, () => HttpResponse.json({ data: ws })),
    http.get(`${API}/bank/accounts/bank1/imports`, () => HttpResponse.json({ data: imports })),
    http.delete(`${API}/bank/imports/:id`, async ({ request, params }) => {
      await record(request);
      const at = imports.findIndex((i) => i.id === params.id);
      const [gone] = imports.splice(at, 1);
      return HttpResponse.json({ data: { id: gone.id, removed: gone.lines } });
    }),
    http.get(`${API}/bank/accounts/bank1/summary`, ({ request }) => {
      const q = new URL(request.url).searchParams;
      const closing = Number(q.get('closing_balance'));
      const cleared = ws.lines
        .filter((l) => l.matched_journal_line_ids.length > 0)
        .reduce((s, l) => s + l.amount.amount, 0);
      return HttpResponse.json({
        data: {
          opening_balance: ugx(0),
          cleared: ugx(cleared),
          cleared_count: ws.lines.filter((l) => l.matched_journal_line_ids.length > 0).length,
          closing_balance: ugx(closing),
          difference: ugx(closing - cleared),
          first: true,
        },
      });
    }),
    http.post(`${API}/bank/lines/:id/match`, async ({ request, params }) => {
      await record(request);
      const line = ws.lines.find((l) => l.id === params.id);
      const ids = (sent.at(-1)?.body as { journal_line_ids: string[] }).journal_line_ids;
      if (line) line.matched_journal_line_ids = ids;
      for (const m of ws.movements) if (ids.includes(m.journal_line_id)) m.matched = true;
      ws.proposals = ws.proposals.filter((p) => p.line_id !== params.id);
      return HttpResponse.json({ data: { line_id: params.id, journal_line_ids: ids } });
    }),
    http.post(`${API}/bank/matches`, async ({ request }) => {
      await record(request);
      const { matches } = sent.at(-1)?.body as {
        matches: { line_id: string; journal_line_ids: string[] }[];
      };
      for (const m of matches) {
        const line = ws.lines.find((l) => l.id === m.line_id);
        if (line) line.matched_journal_line_ids = m.journal_line_ids;
      }
      ws.proposals = [];
      return HttpResponse.json({ data: { confirmed: matches.length } });
    }),
    http.post(`${API}/bank/lines/:id/create`, async ({ request }) => {
      await record(request);
      return HttpResponse.json({ data: { kind: 'expense', number: 'EXP-0007' } }, { status: 201 });
    }),
    http.post(`${API}/bank/accounts/bank1/preview`, async ({ request }) => {
      await record(request);
      return HttpResponse.json({
        data: {
          format: 'csv',
          columns: ['Posting date', 'Details', 'Money out', 'Money in'],
          rows: [['02/11/2026', 'Coffee', '1500', '']],
        },
      });
    }),
    http.post(`${API}/bank/accounts/bank1/import`, async ({ request }) => {
      await record(request);
      return HttpResponse.json({ data: { added: 3, skipped: 1, ignored: 0 } });
    }),
    http.post(`${API}/bank/reconciliations`, async ({ request }) => {
      await record(request);
      return HttpResponse.json({ data: { id: 'r1' } }, { status: 201 });
    }),
    ...baseHandlers({ permissions }),
  );
  return { sent, ws, imports };
}

async function openBank() {
  const user = userEvent.setup();
  const app = await renderApp({
    path: '/app/bank-reconciliation',
    token: 'acc',
    registrations: routes,
  });
  await screen.findByRole('heading', { name: 'Bank Reconciliation', level: 1 });
  return { user, app };
}

describe('bank reconciliation screen', () => {
  it('shows statement lines beside movements and confirms a proposed match', async () => {
    const { sent } = bankServer();
    const { user } = await openBank();
    const lines = await screen.findByRole('table', { name: 'Statement lines' });
    const movements = screen.getByRole('table', { name: 'Unreconciled movements' });
    expect(within(lines).getAllByRole('row')).toHaveLength(4);
    expect(within(movements).getByText('PAY-0001 · Acme Traders')).toBeInTheDocument();
    expect(within(lines).getByText(/Proposed: PAY-0001/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Confirm the match of ACME PAY-0001' }));
    await waitFor(() =>
      expect(sent).toContainEqual({
        method: 'POST',
        path: '/bank/lines/l1/match',
        body: { journal_line_ids: ['m1'] },
      }),
    );
    expect(await within(lines).findByRole('button', { name: 'Unmatch' })).toBeInTheDocument();
  });

  it('confirms every proposal in one request', async () => {
    const { sent } = bankServer();
    const { user } = await openBank();
    await user.click(await screen.findByRole('button', { name: 'Confirm all proposed matches' }));
    expect(await screen.findByText('Confirmed 1 proposed match.')).toBeInTheDocument();
    expect(sent.map((s) => [s.method, s.path, s.body])).toEqual([
      ['POST', '/bank/matches', { matches: [{ line_id: 'l1', journal_line_ids: ['m1'] }] }],
    ]);
  });

  it('splits one line across movements only when they add up to it', async () => {
    const { sent } = bankServer();
    const { user } = await openBank();
    await user.click(await screen.findByRole('button', { name: 'TWO CHEQUES' }));
    const match = screen.getByRole('button', { name: 'Match chosen movements' });
    expect(match).toBeDisabled();
    await user.click(
      screen.getByRole('checkbox', { name: 'Choose PAY-0002 · Acme Traders of 2026-11-20' }),
    );
    expect(match).toBeDisabled();
    await user.click(
      screen.getByRole('checkbox', { name: 'Choose PAY-0003 · Acme Traders of 2026-11-20' }),
    );
    expect(screen.getByTestId('bank-chosen').textContent).toBe(
      `Chosen movements: ${formatMoney(ugx(50000))}`,
    );
    expect(match).toBeEnabled();
    await user.click(match);
    await waitFor(() =>
      expect(sent.at(-1)).toEqual({
        method: 'POST',
        path: '/bank/lines/l2/match',
        body: { journal_line_ids: ['m2', 'm3'] },
      }),
    );
  });

  it('makes the missing movement from a line without leaving the screen', async () => {
    const { sent } = bankServer();
    const { user, app } = await openBank();
    app.queryClient.setQueryData(
      ['accounts'],
      [
        { id: 'x1', code: '6300', name: 'Office Supplies', type: 'expense' },
        { id: 'bank1', code: '1000', name: 'Bank', type: 'asset' },
      ],
    );
    await user.click(await screen.findByRole('button', { name: 'STATIONERY' }));
    // Money out offers an expense first; money in never does.
    expect(screen.getByLabelText('Movement')).toHaveValue('expense');
    await user.selectOptions(screen.getByLabelText('Expense account'), '6300 Office Supplies');
    await user.click(screen.getByRole('button', { name: 'Create and match' }));
    await waitFor(() =>
      expect(sent.at(-1)).toEqual({
        method: 'POST',
        path: '/bank/lines/l3/create',
        body: { kind: 'expense', account_id: 'x1' },
      }),
    );
    expect(
      await screen.findByText('Created EXP-0007 and matched it to the line.'),
    ).toBeInTheDocument();
  });

  it('asks for the columns of a CSV file and imports with them', async () => {
    const { sent } = bankServer();
    const { user } = await openBank();
    const file = new File(['Posting date,Details\n'], 'november.csv', { type: 'text/csv' });
    await user.upload(await screen.findByLabelText('Statement file (OFX, QFX or CSV)'), file);
    await user.click(screen.getByRole('button', { name: 'Import statement' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByLabelText('Date column')).toHaveValue('Posting date');
    expect(within(dialog).getByLabelText('Money out column')).toHaveValue('Money out');
    await user.selectOptions(within(dialog).getByLabelText('Date format'), 'DD/MM/YYYY');
    await user.click(within(dialog).getByRole('button', { name: 'Import with these columns' }));
    expect(
      await screen.findByText('Imported 3 statement lines (1 already there).'),
    ).toBeInTheDocument();
    const sentImport = sent.find((s) => s.path === '/bank/accounts/bank1/import');
    const mapping = JSON.parse((sentImport?.body as { mapping: string }).mapping);
    expect(mapping).toMatchObject({
      date: 'Posting date',
      description: 'Details',
      debit: 'Money out',
      credit: 'Money in',
      date_format: 'DD/MM/YYYY',
    });
  });

  it('takes back an import whose lines are unused, after asking', async () => {
    const { sent } = bankServer();
    const { user } = await openBank();
    const recent = await screen.findByRole('region', { name: 'Recent imports' });
    const rows = await within(recent).findAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringContaining('wrong-account.ofx1 line'),
      expect.stringContaining('november.ofx3 lines'),
    ]);
    // Matched lines keep their statement, and the row says why.
    const used = within(rows[1]).getByRole('button', { name: 'Remove' });
    expect(used).toBeDisabled();
    expect(rows[1]).toHaveTextContent('2 lines matched to movements');
    await user.click(within(rows[0]).getByRole('button', { name: 'Remove' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog).toHaveTextContent(
      'The line imported from wrong-account.ofx will be taken off the account',
    );
    await user.click(within(dialog).getByRole('button', { name: 'Remove statement' }));
    expect(
      await screen.findByText('Removed 1 line imported from wrong-account.ofx.'),
    ).toBeInTheDocument();
    expect(sent.filter((s) => s.method === 'DELETE').map((s) => s.path)).toEqual([
      '/bank/imports/i2',
    ]);
    await waitFor(() => expect(within(recent).getAllByRole('listitem')).toHaveLength(1));
  });

  it('finishes only at a zero difference', async () => {
    const { sent } = bankServer();
    const { user } = await openBank();
    await user.click(
      await screen.findByRole('button', { name: 'Confirm the match of ACME PAY-0001' }),
    );
    await screen.findByRole('button', { name: 'Unmatch' });
    const closing = screen.getByLabelText('Closing balance');
    await user.clear(closing);
    await user.type(closing, '200000');
    await user.tab();
    await waitFor(() =>
      expect(screen.getByTestId('bank-difference').textContent).toBe(formatMoney(ugx(-50000))),
    );
    expect(screen.getByRole('button', { name: 'Finish' })).toBeDisabled();
    await user.clear(closing);
    await user.type(closing, '250000');
    await user.tab();
    await waitFor(() =>
      expect(screen.getByTestId('bank-difference').textContent).toBe(formatMoney(ugx(0))),
    );
    await waitFor(() => expect(screen.getByRole('button', { name: 'Finish' })).toBeEnabled());
    await user.click(screen.getByRole('button', { name: 'Finish' }));
    await waitFor(() =>
      expect(sent.at(-1)).toMatchObject({
        path: '/bank/reconciliations',
        body: { account_id: 'bank1', closing_balance: ugx(250000) },
      }),
    );
  });

  it('is closed to users without the bank permission', async () => {
    bankServer(['reports.view']);
    await openBank();
    expect(
      await screen.findByText(/Bank reconciliation is available to the owner and the accountant/),
    ).toBeInTheDocument();
  });

  it('shows the connection message when the server cannot be reached', async () => {
    bankServer();
    server.use(http.get(`${API}/bank/accounts/bank1/workspace`, () => HttpResponse.error()));
    await openBank();
    expect(await screen.findByText(NO_CONNECTION_TEXT)).toBeInTheDocument();
  });
});

describe('CSV column mapping', () => {
  it('guesses columns by their names and keeps a stored mapping that fits the file', () => {
    const cases: { columns: string[]; complete: boolean; amount: string }[] = [
      { columns: ['Date', 'Description', 'Amount'], complete: true, amount: 'Amount' },
      { columns: ['Booking date', 'Narrative', 'Debit', 'Credit'], complete: true, amount: '' },
      { columns: ['When', 'What', 'How much'], complete: false, amount: '' },
    ];
    for (const c of cases) {
      const m = proposeMapping(c.columns, null);
      expect(mappingComplete(m), c.columns.join()).toBe(c.complete);
      expect(m.amount).toBe(c.amount);
    }
    const stored = {
      ...proposeMapping(['When', 'What', 'How much'], null),
      date: 'When',
      description: 'What',
      amount: 'How much',
    };
    expect(proposeMapping(['When', 'What', 'How much'], stored)).toBe(stored);
    expect(proposeMapping(['Date', 'Description', 'Amount'], stored).date).toBe('Date');
  });
});

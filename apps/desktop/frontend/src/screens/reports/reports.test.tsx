import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { formatMoney } from '../../lib/format/money';
import { today } from '../../lib/format/dates';
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import { accountOptions } from './AccountPicker';
import { routes } from './routes';

useMockServer();

const ugx = (amount: number) => formatMoney({ amount, currency: 'UGX' });

const TRIAL_BALANCE = {
  currency: 'UGX',
  as_of: '2025-03-31',
  balanced: false,
  rows: [
    { account_id: 'a1', code: '1000', name: 'Bank', debit: 500000, credit: 0 },
    { account_id: 'a2', code: '4000', name: 'Sales Income', debit: 0, credit: 400000 },
  ],
  total_debit: 500000,
  total_credit: 400000,
};

const AGING = {
  kind: 'receivables',
  currency: 'UGX',
  labels: ['Current', '1-30', '31-60', '61-90', 'Over 90'],
  rows: [
    {
      contact_id: 'c1',
      name: 'Nile Traders',
      buckets: [1000, 2000, 3000, 0, 0],
      total: 6000,
      documents: [
        {
          id: 'd1',
          number: 'INV-0001',
          due_date: '2025-04-10',
          days_overdue: 0,
          outstanding: 1000,
        },
        {
          id: 'd2',
          number: 'INV-0002',
          due_date: '2025-03-01',
          days_overdue: 30,
          outstanding: 2000,
        },
        {
          id: 'd3',
          number: 'INV-0003',
          due_date: '2025-02-28',
          days_overdue: 31,
          outstanding: 3000,
        },
      ],
    },
  ],
  buckets: [1000, 2000, 3000, 0, 0],
  total: 6000,
};

const ANSWERS: Record<string, unknown> = {
  'trial-balance': TRIAL_BALANCE,
  'profit-and-loss': {
    currency: 'UGX',
    income: [{ account_id: 'i', code: '4000', name: 'Sales Income', amount: 1000 }],
    cost_of_sales: [],
    expenses: [{ account_id: 'e', code: '6000', name: 'Rent', amount: 3000 }],
    total_income: 1000,
    total_cost_of_sales: 0,
    gross_profit: 1000,
    total_expenses: 3000,
    net_profit: -2000,
  },
  'balance-sheet': {
    currency: 'UGX',
    balanced: true,
    assets: [{ account_id: 'a', code: '1000', name: 'Bank', amount: 9000 }],
    liabilities: [{ account_id: 'l', code: '2000', name: 'Accounts Payable', amount: 4000 }],
    equity: [{ account_id: 'q', code: '3000', name: 'Owner Capital', amount: 3000 }],
    total_assets: 9000,
    total_liabilities: 4000,
    current_earnings: 2000,
    total_equity: 5000,
  },
  'general-ledger': {
    currency: 'UGX',
    from: '2025-01-01',
    to: '2025-03-31',
    opening: 100,
    lines: [
      {
        entry_id: 'j1',
        date: '2025-02-01',
        reference: 'INV-0001',
        contact: 'Nile Traders',
        memo: 'Goods',
        debit: 0,
        credit: 50,
        balance: 50,
      },
    ],
    total_debit: 0,
    total_credit: 50,
    closing: 50,
    normal: 'debit',
  },
  'aging/receivables': AGING,
  'aging/payables': { ...AGING, kind: 'payables', rows: [] },
};

interface Asked {
  id: string;
  params: Record<string, string>;
}

function reportServer(permissions = ['reports.view', 'reports.export']) {
  const asked: Asked[] = [];
  server.use(
    http.get(`${API}/reports/*`, ({ request }) => {
      const url = new URL(request.url);
      const id = url.pathname.split('/reports/')[1];
      const params = Object.fromEntries(url.searchParams);
      asked.push({ id, params });
      if (params.format === 'pdf') {
        return new HttpResponse(JSON.stringify({ error: { message: 'Export not allowed' } }), {
          status: 403,
          headers: { 'Content-Type': 'application/json' },
        });
      }
      if (params.format) return new HttpResponse(new Uint8Array([80, 75, 3, 4]));
      return HttpResponse.json({ data: ANSWERS[id] });
    }),
    ...baseHandlers({ permissions }),
  );
  return asked;
}

async function openReports() {
  const user = userEvent.setup();
  const app = await renderApp({ path: '/app/reports', token: 'acc', registrations: routes });
  await screen.findByRole('heading', { name: 'Reports', level: 1 });
  return { user, app };
}

const cells = (row: HTMLElement) =>
  within(row)
    .getAllByRole('cell')
    .map((c) => c.textContent);

beforeEach(() => {
  URL.createObjectURL = vi.fn(() => 'blob:report');
  URL.revokeObjectURL = vi.fn();
});

describe('reports screen', () => {
  it('shows the trial balance with blank zeros, totals and the out-of-balance alert', async () => {
    const asked = reportServer();
    await openReports();
    const table = await screen.findByRole('table');
    expect(asked[0]).toEqual({ id: 'trial-balance', params: { as_of: today() } });
    expect(
      screen.getByText('Debits and credits differ: the books are out of balance.'),
    ).toBeInTheDocument();
    const rows = within(table).getAllByRole('row');
    expect(cells(rows[1])).toEqual(['1000', 'Bank', ugx(500000), '']);
    expect(cells(rows[2])).toEqual(['4000', 'Sales Income', '', ugx(400000)]);
    expect(cells(rows[3])).toEqual(['Total', ugx(500000), ugx(400000)]);
    expect(
      screen.getByText(
        'Reports are computed live from the ledger, in one currency at a time. Reports need a connection to the server.',
      ),
    ).toBeInTheDocument();
  });

  it('sends a currency only as a full three-letter code, upper-cased as typed', async () => {
    const asked = reportServer();
    const { user } = await openReports();
    await screen.findByRole('table');
    const currency = screen.getByLabelText('Currency');
    await user.type(currency, 'us');
    expect(currency).toHaveValue('US');
    await user.type(currency, 'd');
    await waitFor(() => expect(asked.at(-1)?.params).toEqual({ currency: 'USD', as_of: today() }));
    expect(asked.every((a) => a.params.currency === undefined || a.params.currency === 'USD')).toBe(
      true,
    );
  });

  it('asks nothing for the ledger until an account is chosen', async () => {
    const asked = reportServer();
    const { user, app } = await openReports();
    await screen.findByRole('table');
    app.queryClient.setQueryData(
      ['accounts'],
      [
        { id: 'b', code: '4000', name: 'Sales Income' },
        { id: 'a', code: '1000', name: 'Bank' },
        { id: 'x', code: '1500', name: 'Old Safe', is_active: false },
      ],
    );
    await user.click(screen.getByRole('tab', { name: 'General ledger' }));
    expect(screen.getByText('Choose an account to see its ledger.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Excel' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'PDF' })).toBeDisabled();
    expect(screen.getByText('Blank = start of financial year')).toBeInTheDocument();
    expect(asked.filter((a) => a.id === 'general-ledger')).toHaveLength(0);

    const picker = screen.getByLabelText('Account', { selector: '#report-account' });
    expect(picker).toHaveTextContent('Choose an account…');
    await user.click(picker);
    expect(screen.queryByText('1500 Old Safe')).not.toBeInTheDocument();
    await user.click(screen.getByText('1000 Bank'));
    const table = await screen.findByRole('table');
    expect(asked.at(-1)).toEqual({
      id: 'general-ledger',
      params: { to: today(), account_id: 'a' },
    });
    const rows = within(table).getAllByRole('row');
    expect(cells(rows[1])).toEqual(['2025-01-01', '', 'Opening balance', '', '', ugx(100)]);
    expect(cells(rows[2])).toEqual([
      '2025-02-01',
      'INV-0001',
      'Nile Traders Goods',
      '',
      ugx(50),
      ugx(50),
    ]);
    expect(cells(rows[3])).toEqual([
      '2025-03-31',
      '',
      'Closing balance (debit side)',
      ugx(0),
      ugx(50),
      ugx(50),
    ]);
    expect(screen.getByRole('button', { name: 'PDF' })).toBeEnabled();
  });

  it('places each overdue document in its aging column', async () => {
    reportServer();
    const { user } = await openReports();
    await screen.findByRole('table');
    await user.click(screen.getByRole('tab', { name: 'Receivables aging' }));
    const table = await screen.findByRole('table');
    expect(
      within(table)
        .getAllByRole('columnheader')
        .map((h) => h.textContent),
    ).toEqual(['Customer', 'Current', '1-30', '31-60', '61-90', 'Over 90', 'Total']);
    const rowOf = (text: string) => within(table).getByText(text).closest('tr') as HTMLElement;
    expect(cells(rowOf('Nile Traders'))).toEqual([
      'Nile Traders',
      ugx(1000),
      ugx(2000),
      ugx(3000),
      '',
      '',
      ugx(6000),
    ]);
    expect(cells(rowOf('INV-0001'))).toEqual([
      'INV-0001 due 2025-04-10',
      ugx(1000),
      '',
      '',
      '',
      '',
      ugx(1000),
    ]);
    expect(cells(rowOf('INV-0002'))).toEqual([
      'INV-0002 due 2025-03-01',
      '',
      ugx(2000),
      '',
      '',
      '',
      ugx(2000),
    ]);
    expect(cells(rowOf('INV-0003'))).toEqual([
      'INV-0003 due 2025-02-28',
      '',
      '',
      ugx(3000),
      '',
      '',
      ugx(3000),
    ]);
    const rows = within(table).getAllByRole('row');
    expect(cells(rows.at(-1) as HTMLElement)).toEqual([
      'Total',
      ugx(1000),
      ugx(2000),
      ugx(3000),
      ugx(0),
      ugx(0),
      ugx(6000),
    ]);

    await user.click(screen.getByRole('tab', { name: 'Payables aging' }));
    expect(await screen.findByText('Nothing outstanding.')).toBeInTheDocument();
    expect(screen.getByRole('columnheader', { name: 'Supplier' })).toBeInTheDocument();
  });

  it('lays out profit and loss without cost of sales, and a loss in the danger colour', async () => {
    reportServer();
    const { user } = await openReports();
    await screen.findByRole('table');
    await user.click(screen.getByRole('tab', { name: 'Profit & loss' }));
    await screen.findByText('Total income');
    expect(screen.queryByText('Cost of sales')).not.toBeInTheDocument();
    expect(screen.getByText('Gross profit')).toBeInTheDocument();
    expect(screen.getByText('4000 Sales Income')).toBeInTheDocument();
    const loss = screen.getByText('Net loss').closest('tr') as HTMLElement;
    expect(cells(loss)).toEqual(['Net loss', ugx(-2000)]);
    expect(within(loss).getAllByRole('cell')[1]).toHaveClass('text-danger');
  });

  it('adds liabilities and equity on the balance sheet', async () => {
    reportServer();
    const { user } = await openReports();
    await screen.findByRole('table');
    await user.click(screen.getByRole('tab', { name: 'Balance sheet' }));
    const total = (await screen.findByText('Total liabilities and equity')).closest('tr');
    expect(cells(total as HTMLElement)).toEqual(['Total liabilities and equity', ugx(9000)]);
    expect(screen.getByText('Current earnings (not yet closed)')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('exports through the save dialog, and shows the message of a refused export', async () => {
    const asked = reportServer();
    const { user } = await openReports();
    await screen.findByRole('table');
    await user.click(screen.getByRole('button', { name: 'Excel' }));
    expect(await screen.findByText(`Saved to trial-balance-${today()}.xlsx`)).toBeInTheDocument();
    expect(asked.at(-1)).toEqual({
      id: 'trial-balance',
      params: { as_of: today(), format: 'xlsx' },
    });
    await user.click(screen.getByRole('button', { name: 'PDF' }));
    await waitFor(() => expect(screen.getByText('Export not allowed')).toBeInTheDocument(), {
      timeout: 3000,
    });
    expect(screen.queryByText(/Saved to/)).not.toBeInTheDocument();
    await user.click(screen.getByRole('tab', { name: 'Balance sheet' }));
    expect(screen.queryByText('Export not allowed')).not.toBeInTheDocument();
  });

  it('shows why a report failed, and asks again for other parameters', async () => {
    reportServer();
    server.use(http.get(`${API}/reports/*`, () => HttpResponse.error()));
    const { user } = await openReports();
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Cannot reach the server. Saving, posting and voiding need a connection.',
    );
    expect(screen.getByText('No data.')).toBeInTheDocument();
    server.use(http.get(`${API}/reports/*`, () => HttpResponse.json({ data: TRIAL_BALANCE })));
    await user.type(screen.getByLabelText('Currency'), 'UGX');
    await screen.findByRole('table');
    expect(screen.queryByRole('alert', { name: /Cannot reach/ })).not.toBeInTheDocument();
  });

  it('tells someone without reports.view whom to ask', async () => {
    reportServer(['invoices.view']);
    await openReports();
    expect(
      await screen.findByText(
        'Financial reports are available to the owner and the accountant. Ask the owner if you need access.',
      ),
    ).toBeInTheDocument();
    expect(screen.queryByRole('tablist')).not.toBeInTheDocument();
  });

  it('offers active accounts by code and name, in code order', () => {
    expect(
      accountOptions([
        { id: 2, code: '10', name: 'Cash' },
        { id: 1, code: '9', name: 'Petty' },
        { id: 3, code: '5', name: 'Gone', is_active: false },
      ]),
    ).toEqual([
      { value: '1', label: '9 Petty' },
      { value: '2', label: '10 Cash' },
    ]);
  });
});

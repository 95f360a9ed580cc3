import { configure, screen, waitFor, within } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeLocalStore } from '../../lib/records/testing';
import type { SyncStatus } from '../../lib/types';
import '../../shell/AppLayout'; // compiled up front: the first route opens in time
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import { dateText } from './businessFigures';
import './Dashboard'; // compiled up front, so the lazy route opens in time
import { routes } from './routes';

configure({ asyncUtilTimeout: 5_000 });

const mocks = vi.hoisted(() => ({
  status: null as unknown as SyncStatus,
  store: null as unknown as FakeLocalStore,
}));
vi.mock('../../lib/bridge', async (original) => {
  const { bridgeOverrides } = await import('../../lib/records/testing');
  return {
    ...(await original<typeof import('../../lib/bridge')>()),
    ...bridgeOverrides(() => mocks.store),
    getSyncStatus: async () => mocks.status,
  };
});

useMockServer();

const ugx = (amount: number) => ({ amount, currency: 'UGX' });
const today = dateText(new Date());
const inDays = (n: number) => {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return dateText(d);
};

beforeEach(() => {
  mocks.status = {
    reachable: true,
    force_offline: false,
    auto_sync: true,
    syncing: false,
    pending: 0,
    refused: 0,
    last_run_failed: false,
    needs_sign_in: false,
    last_sync: new Date(Date.now() - 3 * 3_600_000).toISOString(),
  };
  mocks.store = new FakeLocalStore({
    companies: [{ id: 'co', base_currency: 'UGX', fiscal_year_start: '01-01' }],
    accounts: [
      { id: 'bank', type: 'asset', subtype: 'bank' },
      { id: 'sales', type: 'income', subtype: 'sales' },
    ],
    journal_entries: [{ id: 'e1', entry_date: today }],
    journal_lines: [
      { id: 'l1', journal_entry_id: 'e1', account_id: 'bank', debit: ugx(75_000), credit: ugx(0) },
      { id: 'l2', journal_entry_id: 'e1', account_id: 'sales', debit: ugx(0), credit: ugx(75_000) },
    ],
    invoices: [
      {
        id: 'i1',
        number: 'INV-0042',
        status: 'posted',
        contact_id: 'c1',
        due_date: inDays(3),
        outstanding: ugx(30_000),
      },
    ],
    bills: [],
    contacts: [{ id: 'c1', name: 'Acme Stores' }],
  });
});
afterEach(() => vi.restoreAllMocks());

function quietServer() {
  return [
    http.get(`${API}/users`, () => HttpResponse.json({ data: [], meta: { total: 0 } })),
    http.get(`${API}/user-activity/stats`, () => HttpResponse.json({ data: {} })),
    http.get(`${API}/notifications`, () => HttpResponse.json({ data: [], unread: 0 })),
    http.get(`${API}/user-activity`, () => HttpResponse.json({ data: [] })),
  ];
}

function reportsServer() {
  const asked: string[] = [];
  const answers: Record<string, unknown> = {
    'balance-sheet': { currency: 'UGX', assets: [{ account_id: 'bank', amount: 2_500_000 }] },
    'aging/receivables': { total: 900_000, buckets: [600_000, 300_000, 0, 0, 0], rows: [] },
    'aging/payables': { total: 0, buckets: [0, 0, 0, 0, 0], rows: [] },
  };
  const handler = http.get(`${API}/reports/*`, ({ request }) => {
    const url = new URL(request.url);
    const id = url.pathname.replace(/^.*\/reports\//, '');
    asked.push(`${id}?${url.searchParams.toString()}`);
    if (id === 'profit-and-loss') {
      const month = url.searchParams.has('from');
      return HttpResponse.json({
        data: month
          ? { total_income: 400_000, total_cost_of_sales: 0, total_expenses: 100_000, net_profit: 300_000 }
          : { total_income: 1_000_000, total_cost_of_sales: 0, total_expenses: 1_200_000, net_profit: -200_000 },
      }); // prettier-ignore
    }
    return HttpResponse.json({ data: answers[id] });
  });
  return { asked, handler };
}

const section = () => screen.findByRole('region', { name: 'Your business' });
const figure = (label: string) => screen.getByTestId(`figure-${label}`);
const open = () => renderApp({ path: '/app/', token: 'tok', registrations: routes });

describe('the owner’s figures on the dashboard', { timeout: 30_000 }, () => {
  it('come from the reports while the server can be reached', async () => {
    const reports = reportsServer();
    server.use(
      reports.handler,
      ...quietServer(),
      ...baseHandlers({ permissions: ['reports.view'] }),
    );
    await open();
    const business = await section();
    await waitFor(() => expect(figure('Cash and bank')).toHaveTextContent('UGX 2,500,000'));
    expect(within(business).getByTestId('business-source')).toHaveTextContent('From the reports');
    expect(figure('Receivables')).toHaveTextContent('UGX 900,000');
    expect(figure('Receivables')).toHaveTextContent('UGX 300,000 overdue');
    expect(figure('Payables')).toHaveTextContent('Nothing overdue');
    expect(figure('This month')).toHaveTextContent('UGX 300,000Profit');
    expect(figure('This year')).toHaveTextContent('Loss');
    expect(reports.asked).toEqual(
      expect.arrayContaining([
        `balance-sheet?as_of=${today}`,
        `profit-and-loss?from=${today.slice(0, 8)}01&to=${today}`,
        `profit-and-loss?to=${today}`,
      ]),
    );
    // Nothing was read from the local copy of the journal.
    expect(mocks.store.callsOf('LocalList').map(([m]) => m)).not.toContain('journal_lines');
  });

  it('come from the local copy, with its age, while working offline', async () => {
    mocks.status = { ...mocks.status, force_offline: true };
    server.use(...quietServer(), ...baseHandlers({ permissions: ['reports.view'] }));
    await open();
    const business = await section();
    await waitFor(() =>
      expect(within(business).getByTestId('business-source')).toHaveTextContent(
        'Offline: from your local copy, last synchronised 3h ago',
      ),
    );
    expect(figure('Cash and bank')).toHaveTextContent('UGX 75,000');
    expect(figure('Receivables')).toHaveTextContent('UGX 30,000');
    expect(figure('This month')).toHaveTextContent('UGX 75,000');
    const due = within(business).getByRole('link', { name: 'INV-0042' }).closest('li')!;
    expect(due).toHaveTextContent('Acme Stores');
    expect(due).toHaveTextContent('due in 3 days');
  });

  it('fall back to the local copy when the reports cannot be read', async () => {
    server.use(
      http.get(`${API}/reports/*`, () => HttpResponse.error()),
      ...quietServer(),
      ...baseHandlers({ permissions: ['reports.view'] }),
    );
    await open();
    await section();
    await waitFor(() => expect(figure('Cash and bank')).toHaveTextContent('UGX 75,000'));
    expect(screen.getByTestId('business-source')).toHaveTextContent('from your local copy');
  });

  it('are not shown to those who may not read the reports', async () => {
    server.use(...quietServer(), ...baseHandlers({ permissions: ['contacts.view'] }));
    await open();
    await screen.findByRole('region', { name: 'Recent activity' });
    expect(screen.queryByRole('region', { name: 'Your business' })).toBeNull();
  });
});

import { configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeLocalStore } from '../../lib/records/testing';
import '../../shell/AppLayout'; // compiled up front: the first route opens in time
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import { CREATE_NOW_OFFLINE } from './createNow';
import './RecurringPages'; // compiled up front, so the first lazy route opens in time
import { emptyForm, formProblems, scheduleText, statusOf, templateFields } from './recurringModel';
import { routes as documentRoutes } from '../documents/routes';
import { routes } from './routes';

configure({ asyncUtilTimeout: 5_000 });

const store = vi.hoisted(() => ({ current: null as unknown as FakeLocalStore }));
// The host, for the tests that need one: off unless a test turns it on.
const host = vi.hoisted(() => ({
  on: false,
  reachable: true,
  sync: vi.fn(async (_tables: string[]) => ({ pushed: 0, pulled: 0, conflicts: 0 }) as object),
}));
vi.mock('../../lib/bridge', async (original) => {
  const { bridgeOverrides } = await import('../../lib/records/testing');
  const real = await original<typeof import('../../lib/bridge')>();
  return {
    ...real,
    ...bridgeOverrides(() => store.current),
    hasDesktop: () => host.on || real.hasDesktop(),
    getSyncStatus: async () =>
      host.on ? { reachable: host.reachable, force_offline: false } : real.getSyncStatus(),
    Sync: (tables: string[]) => host.sync(tables),
  };
});

useMockServer();

const stamp = { created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z' };
const retainer = {
  id: 'r-1',
  name: 'Monthly retainer',
  contact_id: 'c-1',
  currency: 'UGX',
  memo: 'Retainer',
  items: [
    { description: 'Bookkeeping', quantity: 1, unit_price: { amount: 500000, currency: 'UGX' } },
  ],
  frequency: 'months',
  interval: 1,
  day: 31,
  start_date: '2026-01-31',
  mode: 'draft',
  run_state: {
    next_date: '2026-02-28',
    last_run_date: '2026-01-31',
    last_invoice_id: 'inv-1',
    last_invoice_number: 'INV-0007',
    invoices_created: 1,
  },
  ...stamp,
};

beforeEach(() => {
  server.use(...baseHandlers({ isSuper: true }));
  store.current = new FakeLocalStore({
    contacts: [
      { id: 'c-1', name: 'Acme Traders', kind: 'customer', ...stamp },
      { id: 'c-2', name: 'Supply Co', kind: 'supplier', ...stamp },
    ],
    items: [
      {
        id: 'i-1',
        name: 'Consulting',
        unit_price: { amount: 250000, currency: 'UGX' },
        ...stamp,
      },
    ],
    recurring_invoices: [
      retainer,
      { ...retainer, id: 'r-2', name: 'Quarterly service', paused: true, interval: 3, day: 0 },
    ],
  });
});

const open = async (path: string) => {
  const app = await renderApp({ path, token: 'tok', registrations: routes });
  return { app, user: userEvent.setup() };
};

describe('recurring invoice rules', () => {
  it('says the schedule in words', () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ frequency: 'months', interval: 1, day: 31 }, 'Every month on day 31'],
      [{ frequency: 'months', interval: 3, day: 0 }, 'Every 3 months'],
      [{ frequency: 'weeks', interval: 2, day: 1 }, 'Every 2 weeks on Monday'],
      [{ frequency: 'days', interval: 10, day: 5 }, 'Every 10 days'],
      [{ frequency: 'years', interval: 1 }, 'Every year'],
      [{ frequency: 'fortnights' }, ''],
    ];
    for (const [record, text] of cases) expect(scheduleText(record)).toBe(text);
  });

  it('tells paused, finished, waiting and active apart', () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ paused: true, run_state: { next_date: '2026-02-01' } }, 'Paused'],
      [{ run_state: { next_date: null } }, 'Finished'],
      [{}, 'Waiting to sync'],
      [{ run_state: { next_date: '2026-02-01' } }, 'Active'],
    ];
    for (const [record, status] of cases) expect(statusOf(record)).toBe(status);
  });

  it('saves only the template fields and catches slips before saving', () => {
    const form = { ...emptyForm('2026-03-01', 'UGX'), name: ' Rent ', contact_id: 'c-1' };
    const fields = templateFields({ ...form, frequency: 'days', day: 12, occurrences: '' });
    expect(fields).toMatchObject({ name: 'Rent', day: 0, occurrences: null, end_date: null });
    expect(fields).not.toHaveProperty('run_state');
    expect(formProblems(form)).toEqual({});
    expect(
      formProblems({ ...form, name: '', end_date: '2026-02-01', occurrences: '0', interval: 0 }),
    ).toEqual({
      name: 'Enter a name.',
      end_date: 'The end date cannot be before the start date.',
      occurrences: 'Enter how many invoices, 1 or more.',
      interval: 'Repeat every 1 to 1000 periods.',
    });
  });
});

describe('recurring invoice screens', { timeout: 60_000 }, () => {
  it('lists templates with customer, schedule, next date, last invoice and status', async () => {
    await open('/app/recurring_invoices/');
    const row = (await screen.findByRole('cell', { name: 'Monthly retainer' })).closest('tr')!;
    const cells = within(row);
    expect(cells.getByText('Acme Traders')).toBeInTheDocument();
    expect(cells.getByText('Every month on day 31')).toBeInTheDocument();
    expect(cells.getByText('INV-0007')).toBeInTheDocument();
    expect(cells.getByText('Active')).toBeInTheDocument();
    const paused = screen.getByRole('cell', { name: 'Quarterly service' }).closest('tr')!;
    expect(within(paused).getByText('Paused')).toBeInTheDocument();
    expect(within(paused).getByText('Every 3 months')).toBeInTheDocument();
  });

  describe('with the host', () => {
    beforeEach(() => {
      host.on = true;
      host.reachable = true;
      host.sync.mockClear();
    });
    afterEach(() => {
      host.on = false;
    });

    it('brings the templates up to date from the server when the list opens', async () => {
      host.sync.mockResolvedValueOnce({
        pushed: 0,
        pulled: 0,
        conflicts: 0,
        errors: ['pull recurring_invoices: permission denied'],
      });
      await open('/app/recurring_invoices/');
      expect(
        await screen.findByText(
          'Could not bring the recurring invoices up to date: pull recurring_invoices: permission denied',
        ),
      ).toBeInTheDocument();
      expect(host.sync).toHaveBeenCalledWith(['recurring_invoices']);
    });

    it('leaves the local copy alone while the server is out of reach', async () => {
      host.reachable = false;
      await open('/app/recurring_invoices/');
      await screen.findByRole('cell', { name: 'Monthly retainer' });
      expect(host.sync).not.toHaveBeenCalled();
    });
  });

  it('makes a new template in the local store and returns to the list', async () => {
    const { app, user } = await open('/app/recurring_invoices/new');
    await user.click(await screen.findByRole('button', { name: 'Create recurring invoice' }));
    expect(await screen.findByText('Enter a name.')).toBeInTheDocument();
    expect(screen.getByText('Choose the customer.')).toBeInTheDocument();
    expect(store.current.callsOf('LocalCreate')).toEqual([]);

    await user.type(screen.getByLabelText('Name'), 'Support plan');
    await user.click(screen.getByLabelText('Customer'));
    // Suppliers are not billed.
    const offered = within(await screen.findByRole('listbox')).getAllByRole('option');
    expect(offered.map((o) => o.textContent)).toEqual(['Acme Traders']);
    await user.click(screen.getByRole('option', { name: 'Acme Traders' }));
    await user.selectOptions(screen.getByLabelText('Period'), 'weeks');
    await user.selectOptions(screen.getByLabelText('On'), 'Friday');
    await user.click(screen.getByLabelText('Item'));
    await user.click(await screen.findByRole('option', { name: /^Consulting/ }));
    await user.selectOptions(screen.getByLabelText('Each invoice'), 'post');
    await user.click(screen.getByRole('button', { name: 'Create recurring invoice' }));

    await waitFor(() => expect(app.location()).toMatch(/\/app\/recurring_invoices\/?$/));
    const [[model, id, fields]] = store.current.callsOf('LocalCreate') as [string, string, any][];
    expect(model).toBe('recurring_invoices');
    expect(id).toBe('');
    expect(fields).toMatchObject({
      name: 'Support plan',
      contact_id: 'c-1',
      frequency: 'weeks',
      interval: 1,
      day: 5,
      mode: 'post',
      items: [{ item_id: 'i-1', description: 'Consulting', quantity: 1 }],
    });
    expect(fields.items[0].unit_price).toEqual({ amount: 250000, currency: 'UGX' });
  });

  it('pauses, resumes and shows the last invoice', async () => {
    const { user } = await open('/app/recurring_invoices/r-1/edit');
    expect(await screen.findByRole('link', { name: 'INV-0007' })).toHaveAttribute(
      'href',
      '/app/invoices/inv-1/edit',
    );
    expect(screen.getByText('2026-02-28')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Pause' }));
    expect(await screen.findByRole('button', { name: 'Resume' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Resume' }));
    await screen.findByRole('button', { name: 'Pause' });
    expect(store.current.callsOf('LocalUpdate')).toEqual([
      ['recurring_invoices', 'r-1', { paused: true }],
      ['recurring_invoices', 'r-1', { paused: false }],
    ]);
  });

  it('creates an invoice now through the server, and says so when the server is out of reach', async () => {
    let calls = 0;
    server.use(
      http.post(`${API}/recurring-invoices/r-1/create-now`, () => {
        calls += 1;
        return calls === 1
          ? HttpResponse.json({ data: { id: 'inv-2', number: 'INV-0008' } }, { status: 201 })
          : HttpResponse.error();
      }),
      http.post(`${API}/recurring-invoices/r-2/create-now`, () =>
        HttpResponse.json(
          { error: { code: 'SCHEDULE_FINISHED', message: 'No invoices left.', details: {} } },
          { status: 409 },
        ),
      ),
    );
    const { user } = await open('/app/recurring_invoices/r-1/edit');
    await user.click(await screen.findByRole('button', { name: 'Create now' }));
    expect(await screen.findByText('Invoice INV-0008 created.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Create now' }));
    expect(await screen.findByText(CREATE_NOW_OFFLINE)).toBeInTheDocument();
    expect(calls).toBe(2);
  });

  it('edits the template without touching its run state', async () => {
    const { app, user } = await open('/app/recurring_invoices/r-1/edit');
    const memo = await screen.findByLabelText('Memo');
    await user.clear(memo);
    await user.type(memo, 'From March');
    await user.click(screen.getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(app.location()).toMatch(/\/app\/recurring_invoices\/?$/));
    const [[, , fields]] = store.current.callsOf('LocalUpdate') as [string, string, any][];
    expect(fields.memo).toBe('From March');
    expect(fields.day).toBe(31);
    expect(fields).not.toHaveProperty('run_state');
  });

  it('shows on an invoice the template it was made from', async () => {
    server.use(
      http.get(`${API}/invoices/inv-1`, () =>
        HttpResponse.json({
          data: {
            id: 'inv-1',
            number: 'INV-0007',
            status: 'draft',
            contact_id: 'c-1',
            txn_date: '2026-01-31',
            currency: 'UGX',
            memo: 'Retainer',
            recurring_template_id: 'r-1',
            items: [
              {
                description: 'Bookkeeping',
                quantity: 1,
                unit_price: { amount: 500000, currency: 'UGX' },
              },
            ],
            ...stamp,
          },
        }),
      ),
    );
    await renderApp({
      path: '/app/invoices/inv-1/edit',
      token: 'tok',
      registrations: [...documentRoutes, ...routes],
    });
    const link = await screen.findByRole('link', { name: 'Monthly retainer' });
    expect(link).toHaveAttribute('href', '/app/recurring_invoices/r-1/edit');
    expect(screen.getByText(/Made from the recurring invoice/)).toBeInTheDocument();
    expect(screen.getByLabelText('Description')).toHaveValue('Bookkeeping');
  });
});

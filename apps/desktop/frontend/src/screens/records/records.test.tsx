import { configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeLocalStore } from '../../lib/records/testing';
import '../../shell/AppLayout'; // compiled up front: the first route opens in time
import { renderApp } from '../../test/renderApp';
import { baseHandlers, server, useMockServer } from '../../test/server';
import './pages'; // compiled up front, so the first lazy route opens in time
import { routes } from './routes';

// Whole-app renders can be slow on a busy machine.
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

const DAY = 86_400_000;
const ago = (days: number) => new Date(Date.now() - days * DAY).toISOString();
const stamp = { created_at: ago(1), updated_at: ago(1) };

beforeEach(() => {
  server.use(...baseHandlers());
  store.current = new FakeLocalStore({
    accounts: [
      { id: 'a-inc', code: '4000', name: 'Sales Income', type: 'income', ...stamp },
      { id: 'a-exp', code: '5000', name: 'Purchases', type: 'expense', ...stamp },
    ],
    tax_rates: [
      { id: 't-1', name: 'Reduced', rate_bps: 1250, sales_account_id: 'a-inc', ...stamp },
    ],
    items: [
      {
        id: 'i-1',
        sku: 'PEN',
        name: 'Pen',
        unit_price: { amount: 1500, currency: 'UGX' },
        income_account_id: 'a-inc',
        expense_account_id: 'a-exp',
        default_tax_rate_id: 't-1',
        is_active: false,
        ...stamp,
      },
    ],
    invoice_lines: [{ id: 'l-1', item_id: 'i-1', description: 'Blue pens', quantity: 2, ...stamp }],
    journal_entries: [{ id: 'je-1', reference: 'JE-1', entry_date: ago(3), ...stamp }],
  });
});

const open = (path: string) => renderApp({ path, token: 'tok', registrations: routes });
const row = (text: string) => screen.getByRole('cell', { name: text }).closest('tr')!;

describe('record screens', { timeout: 15_000 }, () => {
  it.each([
    ['accounts', 'Accounts', 'Manage your accounts', 'New Account', false],
    ['companies', 'Companies', 'Manage your companies', 'New Company', false],
    ['contacts', 'Contacts', 'Manage your contacts', 'New Contact', false],
    ['items', 'Items', 'Manage your items', 'New Item', false],
    ['tax_rates', 'Tax Rates', 'Manage your tax rates', 'New TaxRate', false],
    ['bill_lines', 'Bill Lines', 'Manage your bill lines', 'New BillLine', true],
    ['invoice_lines', 'Invoice Lines', 'Manage your invoice lines', 'New InvoiceLine', true],
    ['payment_allocations', 'Payment Allocations', 'Manage your payment allocations', 'New PaymentAllocation', true],
    ['journal_entries', 'Journal Entries', 'Manage your journal entries', 'New JournalEntry', true],
    ['journal_lines', 'Journal Lines', 'Manage your journal lines', 'New JournalLine', true],
  ])('%s has its list page', async (model, title, description, newLabel, importable) => {
    await open(`/app/${model}/`);
    expect(await screen.findByRole('heading', { name: title })).toBeInTheDocument();
    expect(screen.getByText(description)).toBeInTheDocument();
    expect(screen.getByText(`Total ${title}`)).toBeInTheDocument();
    // A list of a single-record kind offers its new button once it is known to be empty.
    expect(await screen.findByRole('button', { name: newLabel })).toBeInTheDocument();
    expect(!!screen.queryByRole('button', { name: 'Import' })).toBe(importable);
  }); // prettier-ignore

  it('offers no second company: the server keeps one and refuses another', async () => {
    store.current = new FakeLocalStore({
      companies: [{ id: 'co-1', name: 'Acme Traders Ltd', base_currency: 'UGX', ...stamp }],
    });
    await open('/app/companies/');
    expect(await screen.findByRole('cell', { name: 'Acme Traders Ltd' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'New Company' })).not.toBeInTheDocument();
    // The one company is still edited.
    await userEvent
      .setup()
      .click(within(row('Acme Traders Ltd')).getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('dialog', { name: 'Edit Company' })).toBeInTheDocument();
  });

  it('names linked accounts and tax rates in the items list, and searches only its keys', async () => {
    await open('/app/items/');
    const pen = (await screen.findByRole('cell', { name: 'Pen' })).closest('tr')!;
    for (const label of ['Sales Income', 'Purchases', 'Reduced', 'UGX 1,500']) {
      expect(within(pen).getByText((t) => t.replace(/\s/g, ' ') === label)).toBeInTheDocument();
    }
    const user = userEvent.setup();
    await user.type(screen.getByRole('searchbox', { name: 'Search' }), 'purchases');
    expect(await screen.findByText('No records found.')).toBeInTheDocument();
  });

  it('shows a tax rate in basis points in its own list', async () => {
    await open('/app/tax_rates/');
    await screen.findByRole('cell', { name: 'Reduced' });
    expect(within(row('Reduced')).getByRole('cell', { name: '1250' })).toBeInTheDocument();
  });

  it('names an inactive item on its invoice lines', async () => {
    await open('/app/invoice_lines/');
    await screen.findByRole('cell', { name: 'Blue pens' });
    expect(within(row('Blue pens')).getByRole('cell', { name: 'Pen' })).toBeInTheDocument();
  });

  it('shows the entry date as a relative time and edits the date itself', async () => {
    await open('/app/journal_entries/');
    await screen.findByRole('cell', { name: 'JE-1' });
    expect(within(row('JE-1')).getByRole('cell', { name: '3d ago' })).toBeInTheDocument();
    const user = userEvent.setup();
    await user.click(within(row('JE-1')).getByRole('button', { name: 'Edit' }));
    const drawer = screen.getByRole('dialog', { name: 'Edit JournalEntry' });
    expect(within(drawer).getByLabelText('Entry Date')).toHaveValue(ago(3).slice(0, 10));
    // An entry may reverse itself: it is offered as its own choice.
    await user.click(within(drawer).getByLabelText('Reverses'));
    expect(screen.getByRole('option', { name: 'je-1' })).toBeInTheDocument();
  });

  it('sends an account without a parent as an empty text', async () => {
    const app = await open('/app/accounts/new');
    const user = userEvent.setup();
    expect(await screen.findByRole('heading', { name: 'New Account' })).toBeInTheDocument();
    expect(screen.getByLabelText('Parent')).toHaveTextContent('Select parent…');
    await user.type(screen.getByLabelText('Code'), '1100');
    await user.type(screen.getByLabelText('Name'), 'Petty cash');
    await user.selectOptions(screen.getByLabelText('Type'), 'asset');
    expect(screen.getByLabelText('Is Active')).toBeChecked();
    await user.click(screen.getByRole('button', { name: 'Create Account' }));
    await waitFor(() => expect(app.location().replace(/\/$/, '')).toBe('/app/accounts'));
    expect(store.current.callsOf('LocalCreate')).toEqual([
      [
        'accounts',
        '',
        {
          code: '1100',
          name: 'Petty cash',
          type: 'asset',
          subtype: '',
          is_system: false,
          is_active: true,
          parent_id: '',
        },
      ],
    ]);
  });

  it('starts a journal line at 0 UGX on both sides and sends Money values', async () => {
    await open('/app/journal_lines/new');
    const user = userEvent.setup();
    await screen.findByRole('heading', { name: 'New JournalLine' });
    const form = within(document.querySelector('form')!);
    expect(form.getByLabelText('Journal Entry')).toHaveTextContent('Select journal entry…');
    await user.type(form.getByLabelText('Debit'), '250');
    await user.click(form.getByLabelText('Account'));
    await user.click(screen.getByRole('option', { name: 'Purchases' }));
    await user.click(screen.getByRole('button', { name: 'Create JournalLine' }));
    await waitFor(() => expect(store.current.callsOf('LocalCreate')).toHaveLength(1));
    expect(store.current.callsOf('LocalCreate')[0][2]).toEqual({
      account_id: 'a-exp',
      contact_id: '',
      debit: { amount: 250, currency: 'UGX' },
      credit: { amount: 0, currency: 'UGX' },
      memo: '',
      journal_entry_id: '',
    });
  });
});

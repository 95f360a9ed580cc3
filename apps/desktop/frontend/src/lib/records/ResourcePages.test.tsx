import { configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../../shell/AppLayout'; // compiled up front: the first route opens in time
import { renderApp } from '../../test/renderApp';
import { baseHandlers, server, useMockServer } from '../../test/server';
import type { ScreenRegistration } from '../../router/routeTable';
import { resourcePages } from './ResourcePages';
import { FakeLocalStore } from './testing';
import { resourceTexts } from './texts';
import type { ResourceDef } from './types';

// Whole-app renders can be slow on a busy machine.
configure({ asyncUtilTimeout: 5_000 });

const store = vi.hoisted(() => ({ current: null as unknown as FakeLocalStore }));
vi.mock('../bridge', async (original) => {
  const { bridgeOverrides } = await import('./testing');
  return {
    ...(await original<typeof import('../bridge')>()),
    ...bridgeOverrides(() => store.current),
  };
});

useMockServer();

const taxRates: ResourceDef = {
  model: 'tax_rates',
  title: 'Tax Rates',
  singular: 'TaxRate',
  importable: true,
  fields: [
    { key: 'name', label: 'Name', kind: 'text' },
    { key: 'rate_bps', label: 'Rate Bps', kind: 'integer' },
    { key: 'sales_account_id', label: 'Sales Account', kind: 'link', model: 'accounts' },
  ],
  columns: [
    { key: 'name', label: 'Name', format: 'text' },
    { key: 'rate_bps', label: 'Rate Bps', format: 'text' },
    { key: 'sales_account_label', label: 'Sales Account', format: 'text' },
  ],
  searchKeys: ['name'],
};

const pages = resourcePages(taxRates);
const registrations: ScreenRegistration[] = [
  { path: '/app/tax_rates/', load: async () => ({ default: pages.List }) },
  { path: '/app/tax_rates/new', load: async () => ({ default: pages.New }) },
  { path: '/app/tax_rates/$id/edit', load: async () => ({ default: pages.Edit }) },
];

const at = '2025-01-01T00:00:00Z';
beforeEach(() => {
  server.use(...baseHandlers());
  store.current = new FakeLocalStore({
    accounts: [{ id: 'acc-1', name: 'Output VAT', created_at: at, updated_at: at }],
    tax_rates: [
      {
        id: 't1',
        name: 'VAT',
        rate_bps: 1800,
        sales_account_id: 'acc-1',
        created_at: at,
        updated_at: at,
      },
      { id: 't2', name: 'Zero', rate_bps: 0, sales_account_id: '', created_at: at, updated_at: at },
    ],
  });
});

async function openList() {
  const app = await renderApp({ path: '/app/tax_rates/', token: 'tok', registrations });
  await screen.findByRole('cell', { name: 'VAT' });
  return { app, user: userEvent.setup() };
}

const row = (name: string) => screen.getByRole('cell', { name }).closest('tr')!;

describe('resource pages', { timeout: 15_000 }, () => {
  it('lists the local records with their label columns', async () => {
    await openList();
    expect(screen.getByRole('heading', { name: 'Tax Rates' })).toBeInTheDocument();
    expect(screen.getByText('Manage your tax rates')).toBeInTheDocument();
    expect(within(row('VAT')).getByRole('cell', { name: 'Output VAT' })).toBeInTheDocument();
    expect(within(row('Zero')).getAllByRole('cell')[3]).toHaveTextContent('—');
  });

  it('creates a record from the drawer and closes it', async () => {
    const { user } = await openList();
    await user.click(screen.getByRole('button', { name: 'New TaxRate' }));
    const drawer = screen.getByRole('dialog', { name: 'New TaxRate' });
    expect(within(drawer).getByText('Create a new taxrate')).toBeInTheDocument();
    await user.type(within(drawer).getByLabelText('Name'), 'Reduced');
    await user.type(within(drawer).getByLabelText('Rate Bps'), '500');
    await user.click(within(drawer).getByLabelText('Sales Account'));
    await user.click(await screen.findByRole('option', { name: 'Output VAT' }));
    await user.click(within(drawer).getByRole('button', { name: 'Create TaxRate' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(store.current.callsOf('LocalCreate')).toEqual([
      ['tax_rates', '', { name: 'Reduced', rate_bps: 500, sales_account_id: 'acc-1' }],
    ]);
    expect(await screen.findByRole('cell', { name: 'Reduced' })).toBeInTheDocument();
  });

  it('keeps the drawer open with what was entered when saving fails', async () => {
    const { user } = await openList();
    store.current.failing = { method: 'LocalCreate', error: new Error('disk full') };
    await user.click(screen.getByRole('button', { name: 'New TaxRate' }));
    const drawer = screen.getByRole('dialog', { name: 'New TaxRate' });
    await user.type(within(drawer).getByLabelText('Name'), 'Kept');
    await user.click(within(drawer).getByRole('button', { name: 'Create TaxRate' }));
    await waitFor(() =>
      expect(within(drawer).getByRole('button', { name: 'Create TaxRate' })).toBeEnabled(),
    );
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(within(drawer).getByLabelText('Name')).toHaveValue('Kept');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('edits a row in the drawer; Escape and Cancel close it unsaved', async () => {
    const { user } = await openList();
    await user.click(within(row('VAT')).getByRole('button', { name: 'Edit' }));
    let drawer = screen.getByRole('dialog', { name: 'Edit TaxRate' });
    expect(within(drawer).getByText('Update this taxrate')).toBeInTheDocument();
    expect(within(drawer).getByLabelText('Name')).toHaveValue('VAT');
    expect(within(drawer).getByLabelText('Sales Account')).toHaveTextContent('Output VAT');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();

    await user.click(within(row('VAT')).getByRole('button', { name: 'Edit' }));
    drawer = screen.getByRole('dialog', { name: 'Edit TaxRate' });
    const name = within(drawer).getByLabelText('Name');
    await user.clear(name);
    await user.type(name, 'Standard VAT');
    await user.click(within(drawer).getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(store.current.callsOf('LocalUpdate')).toEqual([
      ['tax_rates', 't1', { name: 'Standard VAT', rate_bps: 1800, sales_account_id: 'acc-1' }],
    ]);
    expect(await screen.findByRole('cell', { name: 'Standard VAT' })).toBeInTheDocument();
  });

  it('deletes a row after the confirmation', async () => {
    const { user } = await openList();
    await user.click(within(row('Zero')).getByRole('button', { name: 'Delete' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Delete taxrate' });
    expect(dialog).toHaveTextContent(
      'This will delete this taxrate. This action cannot be undone.',
    );
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(store.current.callsOf('LocalDelete')).toEqual([]);
    await user.click(within(row('Zero')).getByRole('button', { name: 'Delete' }));
    await user.click(
      within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }),
    );
    await waitFor(() => expect(screen.queryByRole('cell', { name: 'Zero' })).toBeNull());
    expect(store.current.callsOf('LocalDelete')).toEqual([['tax_rates', 't2']]);
  });

  it('bulk-deletes the selected rows after the confirmation', async () => {
    const { user } = await openList();
    await user.click(screen.getByRole('checkbox', { name: 'Select all' }));
    await user.click(screen.getByRole('button', { name: 'Delete 2' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Delete taxrates' });
    expect(dialog).toHaveTextContent('Delete 2 taxrate(s)? This cannot be undone.');
    await user.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await screen.findByText('No records found.');
    expect(store.current.callsOf('LocalDelete').sort()).toEqual([
      ['tax_rates', 't1'],
      ['tax_rates', 't2'],
    ]);
  });

  const upload = async (user: ReturnType<typeof userEvent.setup>, text: string) =>
    user.upload(
      screen.getByTestId('import-file'),
      new File([text], 'rates.csv', { type: 'text/csv' }),
    );

  it('imports one record per CSV row with values of each field kind', async () => {
    const { user } = await openList();
    await upload(
      user,
      'Name,Rate Bps,Sales Account\nExempt,0,\n"Luxury, imported","2,500",Output VAT\n',
    );
    await screen.findByRole('cell', { name: 'Luxury, imported' });
    expect(store.current.callsOf('LocalCreate')).toEqual([
      ['tax_rates', '', { name: 'Exempt', rate_bps: 0 }],
      ['tax_rates', '', { name: 'Luxury, imported', rate_bps: 2500, sales_account_id: 'acc-1' }],
    ]);
    const done = screen.getByRole('status', { name: 'Import' });
    expect(done).toHaveTextContent('Imported 2 records from rates.csv into Tax Rates.');
    await user.click(within(done).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status', { name: 'Import' })).not.toBeInTheDocument();
  });

  it('imports nothing from a file with a cell it cannot read, and says where', async () => {
    const { user } = await openList();
    await upload(user, 'Name,Rate Bps,Sales Account\nA,ten,\nB,5,Nowhere\nC,1,,extra\n');
    const alert = await screen.findByRole('alert', { name: 'Import' });
    expect(alert).toHaveTextContent('Nothing was imported from rates.csv.');
    expect(
      within(alert)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual([
      'Row 2, Rate Bps “ten”: not a whole number',
      'Row 3, Sales Account “Nowhere”: none of the accounts has this id or name',
      'Row 4: this row has 4 cells, but the header names 3 columns',
    ]);
    expect(store.current.callsOf('LocalCreate')).toEqual([]);
  });

  it('shows progress while importing and names the rows the store refused', async () => {
    const { user } = await openList();
    const fake = store.current;
    const create = fake.LocalCreate.bind(fake);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    fake.LocalCreate = async (model, id, record) => {
      await held;
      if (record.name === 'Broken') throw new Error('local create: disk full');
      return create(model, id, record);
    };
    await upload(user, 'Name\nOne\nBroken\nThree\n');
    const progress = await screen.findByRole('progressbar', { name: 'Import progress' });
    expect(progress).toHaveAttribute('max', '3');
    expect(screen.getByRole('status', { name: 'Import' })).toHaveTextContent(
      'Importing rates.csv: 0 of 3 records…',
    );
    expect(screen.getByRole('button', { name: 'Import' })).toBeDisabled();
    release();
    const alert = await screen.findByRole('alert', { name: 'Import' });
    expect(alert).toHaveTextContent(
      'Imported 2 of 3 records from rates.csv into Tax Rates; 1 could not be saved:',
    );
    expect(within(alert).getByRole('listitem')).toHaveTextContent('Row 3: local create: disk full');
    expect(screen.getByRole('button', { name: 'Import' })).toBeEnabled();
  });

  it('shows an empty table when the list cannot be read', async () => {
    store.current.failing = { method: 'LocalList', error: new Error('no engine') };
    await renderApp({ path: '/app/tax_rates/', token: 'tok', registrations });
    expect(await screen.findByText('No records found.')).toBeInTheDocument();
  });

  it('creates on the new page and then opens the list', async () => {
    const app = await renderApp({ path: '/app/tax_rates/new', token: 'tok', registrations });
    const user = userEvent.setup();
    expect(await screen.findByRole('heading', { name: 'New TaxRate' })).toBeInTheDocument();
    expect(screen.getByText('Create a new taxrate')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    await user.type(screen.getByLabelText('Name'), 'Page made');
    await user.click(screen.getByRole('button', { name: 'Create TaxRate' }));
    await waitFor(() => expect(app.location().replace(/\/$/, '')).toBe('/app/tax_rates'));
    expect(await screen.findByRole('cell', { name: 'Page made' })).toBeInTheDocument();
  });

  it('edits on the edit page and then opens the list', async () => {
    const app = await renderApp({ path: '/app/tax_rates/t1/edit', token: 'tok', registrations });
    const user = userEvent.setup();
    expect(await screen.findByRole('heading', { name: 'Edit TaxRate' })).toBeInTheDocument();
    expect(screen.getByText('Update this taxrate')).toBeInTheDocument();
    const name = screen.getByLabelText('Name');
    expect(name).toHaveValue('VAT');
    await user.clear(name);
    await user.type(name, 'VAT 18');
    await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(app.location().replace(/\/$/, '')).toBe('/app/tax_rates'));
    expect(store.current.callsOf('LocalUpdate')[0]).toEqual([
      'tax_rates',
      't1',
      { name: 'VAT 18', rate_bps: 1800, sales_account_id: 'acc-1' },
    ]);
  });

  it('starts the edit page empty for a missing record, and stays when saving fails', async () => {
    const app = await renderApp({ path: '/app/tax_rates/gone/edit', token: 'tok', registrations });
    const user = userEvent.setup();
    expect(await screen.findByRole('heading', { name: 'Edit TaxRate' })).toBeInTheDocument();
    expect(screen.getByLabelText('Name')).toHaveValue('');
    await user.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(store.current.callsOf('LocalUpdate')).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Save Changes' })).toBeEnabled());
    expect(app.location()).toBe('/app/tax_rates/gone/edit');
  });
});

describe('resource texts', () => {
  it.each([
    ['Companies', 'Company', 'Delete companys', 'Manage your companies'],
    ['Journal Entries', 'JournalEntry', 'Delete journalentrys', 'Manage your journal entries'],
    ['Tax Rates', 'TaxRate', 'Delete taxrates', 'Manage your tax rates'],
  ])('%s', (title, singular, bulk, description) => {
    const texts = resourceTexts({ title, singular });
    expect(texts.bulkDeleteTitle).toBe(bulk);
    expect(texts.listDescription).toBe(description);
    expect(texts.bulkDeleteMessage(3)).toBe(
      `Delete 3 ${singular.toLowerCase()}(s)? This cannot be undone.`,
    );
  });
});

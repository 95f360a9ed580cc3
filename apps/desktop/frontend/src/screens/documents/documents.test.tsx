import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeLocalStore } from '../../lib/records/testing';
import type { Command, CommandInput } from '../../lib/types';
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import { routes } from './routes';

const host = vi.hoisted(() => ({
  store: null as unknown as FakeLocalStore,
  offline: false,
  queued: [] as CommandInput[][],
}));
vi.mock('../../lib/bridge', async (original) => {
  const { bridgeOverrides } = await import('../../lib/records/testing');
  return {
    ...(await original<typeof import('../../lib/bridge')>()),
    ...bridgeOverrides(() => host.store),
    hasDesktop: () => true,
    getSyncStatus: async () => ({
      reachable: true,
      force_offline: host.offline,
      auto_sync: true,
      syncing: false,
      pending: 0,
    }),
    queueCommands: async (commands: CommandInput[]) => {
      host.queued.push(commands);
      return commands;
    },
    getQueuedCommands: async () =>
      host.queued.flat().map((c, i): Command => ({
        id: c.id,
        seq: i + 1,
        method: c.method,
        path: c.path,
        parent_id: '',
        kind: c.kind,
        label: c.label,
        status: 'pending',
        error: '',
        attempts: 0,
        result_id: '',
        created_at: Math.floor(Date.now() / 1000),
        done_at: 0,
      })),
  };
});

useMockServer();
// Loaded once up front, so the first page does not wait for the lazy chunk.
await import('./pages');

const at = '2025-01-01T00:00:00Z';
const master = () => ({
  contacts: [
    { id: 'acme', kind: 'customer', name: 'Acme Traders', is_active: true },
    { id: 'both', kind: 'both', name: 'Both Ways Ltd', is_active: true },
    { id: 'supp', kind: 'supplier', name: 'Supply Co', is_active: true },
    { id: 'gone', kind: 'customer', name: 'Gone Ltd', is_active: false },
  ],
  items: [
    {
      id: 'widget',
      name: 'Widget',
      sku: 'W-1',
      unit_price: { amount: 5000, currency: 'UGX' },
      unit_cost: { amount: 3000, currency: 'UGX' },
      default_tax_rate_id: 'vat',
      income_account_id: 'sales',
      is_active: true,
    },
  ],
  tax_rates: [{ id: 'vat', name: 'VAT', rate_bps: 1800, is_active: true }],
  accounts: [
    { id: 'sales', code: '4000', name: 'Sales Income', type: 'income', is_active: true },
    { id: 'bank', code: '1000', name: 'Bank', type: 'asset', is_active: true },
    { id: 'fuel', code: '6100', name: 'Fuel', type: 'expense', is_active: true },
  ],
});

interface Seen {
  method: string;
  path: string;
  body: unknown;
}
let seen: Seen[];

function record(method: string, path: string, reply: () => Response) {
  const handler = { get: http.get, post: http.post, put: http.put, delete: http.delete }[method]!;
  return handler(`${API}${path}`, async ({ request }) => {
    const text = await request.text();
    seen.push({
      method: request.method,
      path: new URL(request.url).pathname.replace('/api/v1', ''),
      body: text ? JSON.parse(text) : undefined,
    });
    return reply();
  });
}

const posted = {
  id: 'i1',
  number: 'INV-0001',
  status: 'posted',
  contact_id: 'acme',
  txn_date: '2025-01-10',
  due_date: '2025-02-09',
  currency: 'UGX',
  memo: '',
  updated_at: at,
  items: [
    {
      item_id: 'widget',
      description: 'Widget',
      quantity: 2,
      unit_price: { amount: 5000, currency: 'UGX' },
      tax_rate_id: 'vat',
      account_id: 'sales',
    },
  ],
  subtotal: { amount: 10000, currency: 'UGX' },
  tax: { amount: 1800, currency: 'UGX' },
  total: { amount: 11800, currency: 'UGX' },
  paid: { amount: 0, currency: 'UGX' },
  outstanding: { amount: 4000, currency: 'UGX' },
};
const draft = { ...posted, id: 'd1', number: 'INV-0002', status: 'draft' };

beforeEach(() => {
  seen = [];
  host.offline = false;
  host.queued = [];
  host.store = new FakeLocalStore(master());
  server.use(
    ...baseHandlers({ isSuper: true }),
    http.get(`${API}/invoices`, () => HttpResponse.json({ data: [posted, draft] })),
    http.get(`${API}/bills`, () => HttpResponse.json({ data: [] })),
    http.get(`${API}/invoices/i1`, () => HttpResponse.json({ data: posted })),
    http.get(`${API}/invoices/d1`, () => HttpResponse.json({ data: draft })),
  );
});

async function open(path: string) {
  const app = await renderApp({ path, token: 'tok', registrations: routes });
  return { app, user: userEvent.setup() };
}

async function choose(user: ReturnType<typeof userEvent.setup>, label: string, option: string) {
  await user.click(screen.getByLabelText(label));
  await user.click(await screen.findByRole('option', { name: new RegExp(`^${option}`) }));
}

const path = (app: Awaited<ReturnType<typeof open>>['app']) => app.location().replace(/\/$/, '');

describe('invoice list', () => {
  it('lists the documents with the customer names and the new button', async () => {
    await open('/app/invoices/');
    expect(
      await screen.findByRole('cell', { name: 'INV-0001' }, { timeout: 5000 }),
    ).toBeInTheDocument();
    const row = screen.getByRole('cell', { name: 'INV-0001' }).closest('tr')!;
    expect(within(row).getByRole('cell', { name: 'Acme Traders' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Invoices' })).toBeInTheDocument();
    expect(
      screen.getByText(
        'Sales invoices. Drafts can be edited; posted invoices are corrected by voiding.',
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'New invoice' })).toBeInTheDocument();
  });

  it('shows the local copies when the server does not answer', async () => {
    host.store.tables.set('invoices', [{ ...posted, number: 'INV-LOCAL' }]);
    server.use(http.get(`${API}/invoices`, () => HttpResponse.error()));
    await open('/app/invoices/');
    expect(
      await screen.findByRole('cell', { name: 'INV-LOCAL' }, { timeout: 4000 }),
    ).toBeInTheDocument();
  });

  it('shows the error of a refusal instead of the list', async () => {
    server.use(http.get(`${API}/invoices`, () => HttpResponse.json({}, { status: 500 })));
    await open('/app/invoices/');
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The server refused the request (500)',
    );
  });

  it('offers no new button without the permission to create', async () => {
    server.use(...baseHandlers({ permissions: ['invoices.view'] }));
    await open('/app/invoices/');
    await screen.findByRole('cell', { name: 'INV-0001' });
    expect(screen.queryByRole('button', { name: 'New invoice' })).toBeNull();
  });
});

describe('invoice editor', () => {
  it('saves and posts a new invoice offline, back to the list where it waits', async () => {
    host.offline = true;
    const { app, user } = await open('/app/invoices/new');
    expect(await screen.findByRole('heading', { name: 'New Invoice' })).toBeInTheDocument();
    expect(screen.getByText('New invoice')).toBeInTheDocument();
    // Inactive customers and suppliers are not offered.
    await user.click(screen.getByLabelText('Customer'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Acme Traders',
      'Both Ways Ltd',
    ]);
    await user.click(screen.getByRole('option', { name: 'Acme Traders' }));
    await choose(user, 'Item', 'Widget');
    expect(screen.getByLabelText('Description')).toHaveValue('Widget');
    await user.click(screen.getByRole('button', { name: 'Save & post' }));

    await waitFor(() => expect(path(app)).toBe('/app/invoices'));
    expect(
      await screen.findByText(
        'Saved on this computer. It will be sent to the server, and posted, when you are back online.',
      ),
    ).toBeInTheDocument();
    const panel = await screen.findByRole('region', { name: 'Documents waiting for the server' });
    expect(panel).toHaveTextContent('Waiting for the server (2)');
    expect(panel).toHaveTextContent('Invoice draft: Acme Traders');
    expect(panel).toHaveTextContent('Invoice post: Acme Traders');
    expect(seen.filter((s) => s.method !== 'GET')).toEqual([]);
    const [draftCmd, postCmd] = host.queued[0];
    expect(draftCmd.body).toMatchObject({
      contact_id: 'acme',
      due_date: null,
      currency: 'UGX',
      items: [
        {
          item_id: 'widget',
          description: 'Widget',
          quantity: 1,
          unit_price: { amount: 5000, currency: 'UGX' },
          tax_rate_id: 'vat',
          account_id: 'sales',
        },
      ],
    });
    expect(postCmd).toMatchObject({ path: '/invoices/{parent}/post', parent_index: 0 });
  });

  it('opens the saved draft with the refusal when posting a new invoice fails', async () => {
    server.use(
      record('post', '/invoices', () => HttpResponse.json({ data: draft }, { status: 201 })),
      record('post', '/invoices/d1/post', () =>
        HttpResponse.json({ error: { message: 'Period is closed' } }, { status: 422 }),
      ),
    );
    const { app, user } = await open('/app/invoices/new');
    await choose(user, 'Customer', 'Acme Traders');
    await user.click(await screen.findByRole('button', { name: 'Save & post' }));
    await waitFor(() => expect(path(app)).toBe('/app/invoices/d1/edit'));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Saved as a draft, but posting failed: Period is closed',
    );
    expect(screen.getByText('Invoice INV-0002')).toBeInTheDocument();
  });

  it('saves a new draft online and opens its edit page with the notice', async () => {
    server.use(
      record('post', '/invoices', () => HttpResponse.json({ data: draft }, { status: 201 })),
    );
    const { app, user } = await open('/app/invoices/new');
    await choose(user, 'Customer', 'Acme Traders');
    await user.keyboard('{Control>}s{/Control}');
    await waitFor(() => expect(path(app)).toBe('/app/invoices/d1/edit'));
    expect(await screen.findByText('Invoice INV-0002 saved as a draft.')).toBeInTheDocument();
  });

  it('edits lines: quantity rule, Enter flow, removal down to one line, preview totals', async () => {
    server.use(record('put', '/invoices/d1', () => HttpResponse.json({ data: draft })));
    const { user } = await open('/app/invoices/d1/edit');
    // The loaded document's lines replace the empty first line.
    await waitFor(() => expect(screen.getByLabelText('Description')).toHaveValue('Widget'));
    const description = screen.getByLabelText('Description');
    // The server's totals while nothing has changed.
    expect(screen.getByText('Total').closest('div')).toHaveTextContent('11,800');
    expect(
      screen.queryByText('Preview. The server recalculates the totals when you save.'),
    ).toBeNull();

    const qty = screen.getByLabelText('Qty');
    fireEvent.change(qty, { target: { value: '2.7' } });
    expect(
      await screen.findByText('Preview. The server recalculates the totals when you save.'),
    ).toBeInTheDocument();
    // A quantity below zero is refused beside the box, never turned into 0.
    fireEvent.change(qty, { target: { value: '-3' } });
    expect(await screen.findByText('Quantity cannot be below zero.')).toBeInTheDocument();
    expect(qty).toHaveAttribute('aria-invalid', 'true');
    fireEvent.change(qty, { target: { value: '3.9' } });
    expect(screen.queryByText('Quantity cannot be below zero.')).toBeNull();

    expect(screen.queryByRole('button', { name: 'Remove line' })).toBeNull();
    await user.click(description);
    await user.keyboard('{Enter}');
    expect(screen.getByLabelText('Qty')).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(screen.getByLabelText('Unit price')).toHaveFocus();
    await user.keyboard('{Enter}');
    await waitFor(() => expect(screen.getAllByLabelText('Description')).toHaveLength(2));
    await waitFor(() => expect(screen.getAllByLabelText('Description')[1]).toHaveFocus());
    const removes = screen.getAllByRole('button', { name: 'Remove line' });
    expect(removes).toHaveLength(2);
    await user.click(removes[1]);
    expect(screen.queryByRole('button', { name: 'Remove line' })).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Save draft' }));
    await waitFor(() => expect(seen).toHaveLength(1));
    expect(seen[0]).toMatchObject({ method: 'PUT', path: '/invoices/d1' });
    expect((seen[0].body as { items: { quantity: number }[] }).items).toEqual([
      expect.objectContaining({ quantity: 3 }),
    ]);
    expect(await screen.findByText('Invoice INV-0002 saved as a draft.')).toBeInTheDocument();
  });

  it('moves tax and account to a second row of each line where eight columns do not fit', async () => {
    // A grid 700 px wide, as in the smallest window with the sidebar open.
    vi.stubGlobal(
      'ResizeObserver',
      class {
        observe() {}
        disconnect() {}
      },
    );
    const width = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(700);
    try {
      await open('/app/invoices/new');
      const line = await screen.findByTestId('document-line');
      expect(within(line).getAllByRole('row')).toHaveLength(2);
      const heads = screen.getAllByRole('columnheader').map((h) => h.textContent);
      expect(heads).toEqual(['Item', 'Description', 'Qty', 'Unit price', 'Amount']);
      const second = within(line).getAllByRole('row')[1];
      expect(within(second).getByLabelText('Tax')).toBeInTheDocument();
      expect(within(second).getByLabelText('Income account')).toBeInTheDocument();
    } finally {
      width.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  it('keeps a typed price and description when an item is chosen', async () => {
    const { user } = await open('/app/invoices/new');
    await user.type(await screen.findByLabelText('Description'), 'Custom work');
    await user.type(screen.getByLabelText('Unit price'), '700');
    await choose(user, 'Item', 'Widget');
    expect(screen.getByLabelText('Description')).toHaveValue('Custom work');
    expect(screen.getByLabelText('Unit price')).toHaveValue('700');
    // 700 + 18% tax previewed, the line's own amount beside it.
    expect(screen.getByTestId('line-amount')).toHaveTextContent('700');
  });

  it('locks a posted invoice and starts its payment from what it still owes', async () => {
    server.use(http.get(`${API}/invoices`, () => HttpResponse.json({ data: [posted] })));
    const { app, user } = await open('/app/invoices/i1/edit');
    expect(
      await screen.findByText(
        'This document is posted to the books, so it cannot be edited. To correct it, void it (which posts a reversing entry) and enter a new one.',
      ),
    ).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Save draft' })).toBeNull();
    expect(screen.getByLabelText('Description')).toBeDisabled();
    expect(screen.getByText('Outstanding')).toBeInTheDocument();
    // Ctrl+S does nothing on a posted invoice.
    await user.keyboard('{Control>}s{/Control}');
    expect(seen).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'Void…' }));
    expect(
      screen.getByText(
        'Voiding posts a reversing entry and keeps this invoice on record. It is refused while payments are applied to it.',
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Void invoice' })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Record payment' }));
    await waitFor(() => expect(path(app)).toBe('/app/payments/new'));
    expect(sessionStorage.getItem('cln.paymentPrefill')).toBeNull();
    expect(await screen.findByLabelText('Apply to INV-0001')).toHaveValue('4,000');
    expect(screen.getByLabelText('Amount')).toHaveValue('4,000');
    expect(screen.getByRole('radio', { name: 'Received' })).toBeChecked();
    expect(screen.getByLabelText('Customer')).toHaveTextContent('Acme Traders');
  });

  it('voids a posted invoice', async () => {
    server.use(
      record('post', '/invoices/i1/void', () =>
        HttpResponse.json({ data: { ...posted, status: 'void' } }),
      ),
    );
    const { user } = await open('/app/invoices/i1/edit');
    await user.click(await screen.findByRole('button', { name: 'Void…' }));
    await user.type(screen.getByLabelText('Reason'), 'Duplicate');
    await user.click(screen.getByRole('button', { name: 'Void invoice' }));
    expect(await screen.findByText('Invoice voided with a reversing entry.')).toBeInTheDocument();
    expect(seen[0].body).toMatchObject({ reason: 'Duplicate', date: expect.any(String) });
  });

  it('says so when the invoice is not found', async () => {
    server.use(http.get(`${API}/invoices/nope`, () => HttpResponse.json({}, { status: 404 })));
    await open('/app/invoices/nope/edit');
    expect(await screen.findByText('This invoice could not be found.')).toBeInTheDocument();
  });
});

describe('bill editor', () => {
  const bill = {
    ...posted,
    id: 'b1',
    number: 'BILL-0001',
    contact_id: 'supp',
    supplier_ref: 'SUP-77',
  };

  it('offers suppliers, prices lines from the cost and sends the supplier reference', async () => {
    server.use(
      record('post', '/bills', () =>
        HttpResponse.json({ data: { ...bill, status: 'draft' } }, { status: 201 }),
      ),
      http.get(`${API}/bills/b1`, () => HttpResponse.json({ data: { ...bill, status: 'draft' } })),
    );
    const { app, user } = await open('/app/bills/new');
    expect(await screen.findByRole('heading', { name: 'New Bill' })).toBeInTheDocument();
    expect(screen.getByText('New bill')).toBeInTheDocument();
    expect(screen.getByLabelText('Bill date')).toBeInTheDocument();
    expect(screen.getByLabelText('Supplier reference')).toHaveAttribute(
      'placeholder',
      'Their invoice number',
    );
    expect(screen.getByLabelText('Expense account')).toHaveTextContent('Choose account…');
    await user.click(screen.getByLabelText('Supplier'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Both Ways Ltd',
      'Supply Co',
    ]);
    await user.click(screen.getByRole('option', { name: 'Supply Co' }));
    await choose(user, 'Item', 'Widget');
    // The grid shows amounts with thousands separators while they are not being edited.
    expect(screen.getByLabelText('Unit price')).toHaveValue('3,000');
    await user.click(screen.getByRole('button', { name: 'Save draft' }));
    await waitFor(() => expect(seen).toHaveLength(1));
    const body = seen[0].body as Record<string, unknown>;
    expect(Object.keys(body)).toEqual([
      'contact_id',
      'txn_date',
      'due_date',
      'currency',
      'memo',
      'items',
      'supplier_ref',
    ]);
    expect(body.supplier_ref).toBe('');
    expect(body.contact_id).toBe('supp');
    await waitFor(() => expect(path(app)).toBe('/app/bills/b1/edit'));
    expect(await screen.findByText('Bill BILL-0001 saved as a draft.')).toBeInTheDocument();
  });

  it('pays a posted bill from what it still owes', async () => {
    server.use(
      http.get(`${API}/bills/b1`, () => HttpResponse.json({ data: bill })),
      http.get(`${API}/bills`, () => HttpResponse.json({ data: [bill] })),
    );
    const { app, user } = await open('/app/bills/b1/edit');
    await user.click(await screen.findByRole('button', { name: 'Pay bill' }));
    await waitFor(() => expect(path(app)).toBe('/app/payments/new'));
    expect(await screen.findByRole('radio', { name: 'Made' })).toBeChecked();
    expect(screen.getByLabelText('Supplier')).toHaveTextContent('Supply Co');
    expect(await screen.findByLabelText('Apply to BILL-0001')).toHaveValue('4,000');
    expect(screen.getByText('Apply to bills')).toBeInTheDocument();
    expect(screen.getByLabelText('Paid from')).toBeInTheDocument();
  });
});

describe('payment editor', () => {
  const inv = (id: string, due: string, open: number) => ({
    ...posted,
    id,
    number: id.toUpperCase(),
    due_date: due,
    outstanding: { amount: open, currency: 'UGX' },
  });

  it('applies a payment oldest first and shows the summary', async () => {
    server.use(
      http.get(`${API}/invoices`, () =>
        HttpResponse.json({
          data: [
            inv('inv-c', '2025-01-09', 50),
            inv('inv-a', '2025-01-01', 60),
            inv('inv-b', '2025-01-05', 30),
          ],
        }),
      ),
      record('post', '/payments', () =>
        HttpResponse.json(
          { data: { id: 'p1', number: 'PAY-0001', status: 'draft' } },
          { status: 201 },
        ),
      ),
      http.get(`${API}/payments/p1`, () =>
        HttpResponse.json({
          data: { id: 'p1', number: 'PAY-0001', status: 'draft', kind: 'received' },
        }),
      ),
    );
    const { user } = await open('/app/payments/new');
    expect(await screen.findByText('Choose a customer to see what they owe.')).toBeInTheDocument();
    await choose(user, 'Customer', 'Acme Traders');
    const apply = await screen.findByRole('button', { name: 'Apply oldest first' });
    expect(apply).toBeDisabled();
    await user.type(screen.getByLabelText('Amount'), '100');
    await user.click(apply);
    expect(
      screen
        .getAllByTestId('open-document')
        .map((r) => within(r).getAllByRole('cell')[0].textContent),
    ).toEqual(['INV-A', 'INV-B', 'INV-C']);
    expect(screen.getByLabelText('Apply to INV-A')).toHaveValue('60');
    expect(screen.getByLabelText('Apply to INV-B')).toHaveValue('30');
    expect(screen.getByLabelText('Apply to INV-C')).toHaveValue('10');
    expect(screen.getByText('Not applied')).toBeInTheDocument();

    // Entering more than an invoice owes stores what it owes.
    const cell = screen.getByLabelText('Apply to INV-C');
    await user.clear(cell);
    await user.type(cell, '90');
    await user.tab();
    expect(cell).toHaveValue('50');
    expect(screen.getByText('Over-applied').closest('div')).toHaveClass('text-danger');

    await user.click(screen.getByRole('button', { name: 'Save draft' }));
    await waitFor(() => expect(seen).toHaveLength(1));
    expect(seen[0].body).toMatchObject({
      kind: 'received',
      contact_id: 'acme',
      amount: { amount: 100, currency: 'UGX' },
      account_id: '',
      items: [
        { document_type: 'invoice', document_id: 'inv-a', amount: { amount: 60, currency: 'UGX' } },
        { document_type: 'invoice', document_id: 'inv-b', amount: { amount: 30, currency: 'UGX' } },
        { document_type: 'invoice', document_id: 'inv-c', amount: { amount: 50, currency: 'UGX' } },
      ],
    });
  });

  it('changing the currency empties the allocations and the offer', async () => {
    server.use(
      http.get(`${API}/invoices`, () =>
        HttpResponse.json({ data: [inv('inv-a', '2025-01-01', 60)] }),
      ),
    );
    const { user } = await open('/app/payments/new');
    await choose(user, 'Customer', 'Acme Traders');
    await user.type(screen.getByLabelText('Amount'), '60');
    await user.click(await screen.findByRole('button', { name: 'Apply oldest first' }));
    const box = screen.getByLabelText('Currency');
    await user.clear(box);
    expect(box).toHaveValue('UGX');
    await user.type(box, 'USD', { initialSelectionStart: 0, initialSelectionEnd: 3 });
    expect(box).toHaveValue('USD');
    expect(
      await screen.findByText('No posted invoices with a balance in USD.'),
    ).toBeInTheDocument();
  });
});

describe('expense editor', () => {
  it('sends an expense without payee or account as null and empty text', async () => {
    server.use(
      record('post', '/expenses', () =>
        HttpResponse.json({ error: { message: 'Choose the expense account.' } }, { status: 422 }),
      ),
    );
    const { user } = await open('/app/expenses/new');
    await user.type(await screen.findByLabelText('Amount before tax'), '10001');
    await choose(user, 'Tax', 'VAT');
    expect(screen.getByText('Total paid').nextSibling).toHaveTextContent('11,801');
    await user.click(screen.getByRole('button', { name: 'Save draft' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Choose the expense account.');
    expect(seen[0].body).toEqual({
      txn_date: expect.any(String),
      payee_id: null,
      account_id: '',
      paid_from_id: '',
      tax_rate_id: 'vat',
      amount: { amount: 10001, currency: 'UGX' },
      memo: '',
    });
  });
});

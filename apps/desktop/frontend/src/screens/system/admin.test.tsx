import { configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse, type RequestHandler } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer, type SessionFixture } from '../../test/server';
import { routes } from './routes';

useMockServer();
// Screens load lazily; on a busy machine the first render of a file takes a while.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

interface Call {
  method: string;
  path: string;
  body: unknown;
}

/** Records every write the screens send. */
function recorder() {
  const calls: Call[] = [];
  const record = async (request: Request) => {
    const text = await request.text();
    calls.push({
      method: request.method,
      path: new URL(request.url).pathname.replace('/api/v1', ''),
      body: text ? JSON.parse(text) : undefined,
    });
  };
  return { calls, record };
}

async function show(path: string, handlers: RequestHandler[], session?: SessionFixture) {
  server.use(...handlers, ...baseHandlers(session));
  const app = await renderApp({ path, token: 'tok', registrations: routes });
  return { ...app, user: userEvent.setup() };
}

const at = new Date(Date.now() - 3 * 3600_000).toISOString();

const ROLES = [
  { id: 'r-owner', name: 'OWNER', description: 'Everything', is_system: true, user_count: 1, grants: ['*'], expanded: ['invoices.view'] },
  { id: 'r-acc', name: 'ACCOUNTANT', description: 'The books', is_system: true, user_count: 2, grants: ['invoices'], expanded: ['invoices.view', 'invoices.create', 'invoices.edit'] },
  { id: 'r-ed', name: 'EDITOR', description: 'Edits invoices', is_system: false, user_count: 1, grants: ['invoices.view'], expanded: ['invoices.view'] },
]; // prettier-ignore

describe('users', () => {
  const USERS = [
    { id: 7, first_name: 'Grace', last_name: 'Hopper', email: 'grace@example.com', role: 'ACCOUNTANT', active: true, created_at: at, updated_at: at },
    { id: 8, first_name: '', last_name: '', email: 'nobody@example.com', role: 'CLERK', active: false, created_at: at, updated_at: at },
  ]; // prettier-ignore

  function handlers(rec: ReturnType<typeof recorder>, { failSave = false } = {}) {
    return [
      http.get(`${API}/users`, ({ request }) => {
        // Every page of the list is read; two users fit on the first.
        expect(new URL(request.url).searchParams.get('page')).toBe('1');
        return HttpResponse.json({ data: USERS, meta: { total: 2 } });
      }),
      http.get(`${API}/roles`, () => HttpResponse.json({ data: ROLES })),
      http.post(`${API}/users`, async ({ request }) => {
        await rec.record(request);
        if (failSave) return HttpResponse.json({ error: { message: 'Taken' } }, { status: 422 });
        return HttpResponse.json({ data: { id: 'new-1' } }, { status: 201 });
      }),
      http.put(`${API}/users/:id`, async ({ request }) => {
        await rec.record(request);
        return HttpResponse.json({ data: {} });
      }),
      http.put(`${API}/users/:id/roles`, async ({ request }) => {
        await rec.record(request);
        return HttpResponse.json({ data: {} });
      }),
      http.delete(`${API}/users/:id`, async ({ request }) => {
        await rec.record(request);
        return HttpResponse.json({ data: { deleted: true } });
      }),
    ];
  }

  const row = (text: string) => screen.getByRole('cell', { name: text }).closest('tr')!;

  it('lists users with a name made from the parts or the e-mail', async () => {
    const rec = recorder();
    await show('/app/system/users', handlers(rec));
    expect(await screen.findByRole('cell', { name: 'Grace Hopper' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Users' })).toBeInTheDocument();
    expect(screen.getByText('Accounts, roles and status')).toBeInTheDocument();
    // No name parts: the e-mail stands in for the name.
    const nobody = screen.getAllByRole('cell', { name: 'nobody@example.com' });
    expect(nobody).toHaveLength(2);
    expect(nobody[0].closest('tr')).toBe(nobody[1].closest('tr'));
    expect(within(row('Grace Hopper')).getByText('3h ago')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'New User' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Import' })).not.toBeInTheDocument();
  });

  it('edits a user without a password and then sets the role by id', async () => {
    const rec = recorder();
    const { user } = await show('/app/system/users', handlers(rec));
    await screen.findByRole('cell', { name: 'Grace Hopper' });
    await user.click(within(row('Grace Hopper')).getByRole('button', { name: 'Edit' }));
    const drawer = screen.getByRole('dialog', { name: 'Edit user' });
    expect(drawer).toHaveAccessibleDescription('Update this account');
    expect(within(drawer).getByLabelText('Password (leave blank to keep)')).toHaveValue('');
    expect(within(drawer).getByLabelText('Role')).toHaveValue('ACCOUNTANT');
    await user.selectOptions(within(drawer).getByLabelText('Role'), 'EDITOR');
    await user.click(within(drawer).getByRole('checkbox', { name: 'Active' }));
    await user.click(within(drawer).getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(rec.calls).toEqual([
      {
        method: 'PUT',
        path: '/users/7',
        body: { first_name: 'Grace', last_name: 'Hopper', email: 'grace@example.com', role: 'EDITOR', active: false },
      },
      { method: 'PUT', path: '/users/7/roles', body: { role_ids: ['r-ed'] } },
    ]); // prettier-ignore
  });

  it('creates a user with a password, using the id of the answer for the role', async () => {
    const rec = recorder();
    const { user } = await show('/app/system/users', handlers(rec));
    await user.click(await screen.findByRole('button', { name: 'New User' }));
    const drawer = screen.getByRole('dialog', { name: 'New user' });
    expect(drawer).toHaveAccessibleDescription('Create a new account');
    const create = within(drawer).getByRole('button', { name: 'Create user' });
    expect(create).toBeDisabled();
    expect(within(drawer).getByRole('checkbox', { name: 'Active' })).toBeChecked();
    // A role the list does not hold stays on offer as it is.
    expect(within(drawer).getByLabelText('Role')).toHaveValue('USER');
    await user.type(within(drawer).getByLabelText('First name'), 'Alan');
    await user.type(within(drawer).getByLabelText('Email'), 'alan@example.com');
    // The strength meter shows only once there is a password, and knows the e-mail.
    expect(drawer.querySelector('[data-score]')).toBeNull();
    await user.type(within(drawer).getByLabelText('Password'), 'alan-alan');
    expect(drawer.querySelector('[data-rule="not-personal"]')).toHaveTextContent(
      'Nothing from your name or email: not met yet',
    );
    await user.clear(within(drawer).getByLabelText('Password'));
    await user.type(within(drawer).getByLabelText('Password'), 'enigma-1912');
    expect(drawer.querySelector('[data-score]')).not.toBeNull();
    await user.selectOptions(within(drawer).getByLabelText('Role'), 'OWNER');
    await user.click(create);
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(rec.calls).toEqual([
      {
        method: 'POST',
        path: '/users',
        body: { first_name: 'Alan', last_name: '', email: 'alan@example.com', role: 'OWNER', active: true, password: 'enigma-1912' },
      },
      { method: 'PUT', path: '/users/new-1/roles', body: { role_ids: ['r-owner'] } },
    ]); // prettier-ignore
  });

  it('sends a role the list does not know by name only, and keeps the drawer after a refusal', async () => {
    const rec = recorder();
    const { user } = await show('/app/system/users', handlers(rec, { failSave: true }));
    await user.click(await screen.findByRole('button', { name: 'New User' }));
    const drawer = screen.getByRole('dialog', { name: 'New user' });
    await user.type(within(drawer).getByLabelText('Email'), 'x@example.com');
    await user.click(within(drawer).getByRole('button', { name: 'Create user' }));
    await waitFor(() => expect(rec.calls).toHaveLength(1));
    expect(rec.calls[0].body).toMatchObject({ role: 'USER' });
    expect(within(drawer).getByRole('button', { name: 'Create user' })).toBeEnabled();
    expect(within(drawer).getByLabelText('Email')).toHaveValue('x@example.com');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('asks before deleting one user or many', async () => {
    const rec = recorder();
    const { user } = await show('/app/system/users', handlers(rec));
    await screen.findByRole('cell', { name: 'Grace Hopper' });
    await user.click(within(row('Grace Hopper')).getByRole('button', { name: 'Delete' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Delete user' });
    expect(dialog).toHaveTextContent('This will permanently delete this account.');
    await user.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(rec.calls).toEqual([{ method: 'DELETE', path: '/users/7', body: undefined }])); // prettier-ignore

    await user.click(screen.getByRole('checkbox', { name: 'Select all' }));
    await user.click(screen.getByRole('button', { name: 'Delete 2' }));
    const bulk = screen.getByRole('alertdialog', { name: 'Delete users' });
    expect(bulk).toHaveTextContent('Delete 2 user(s)? This cannot be undone.');
    await user.click(within(bulk).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(rec.calls).toHaveLength(3));
    expect(
      rec.calls
        .slice(1)
        .map((c) => c.path)
        .sort(),
    ).toEqual(['/users/7', '/users/8']);
  });
});

describe('roles and permissions', () => {
  const CATALOGUE = {
    keys: ['invoices.view', 'invoices.create', 'invoices.edit', 'bills.view', 'bills.create'],
    modules: [
      {
        key: 'sales', name: 'Sales',
        groups: [{ key: 'docs', name: 'Documents', features: [{ key: 'invoices', name: 'Invoices', actions: ['view', 'create', 'edit'] }] }],
      },
      {
        key: 'purchases', name: 'Purchases',
        groups: [{ key: 'docs', name: 'Documents', features: [{ key: 'bills', name: 'Bills', actions: ['view', 'create'] }] }],
      },
    ],
  }; // prettier-ignore

  function handlers(rec: ReturnType<typeof recorder>, failure?: { status: number; body: unknown }) {
    const write = async ({ request }: { request: Request }) => {
      await rec.record(request);
      return failure
        ? HttpResponse.json(failure.body as Record<string, unknown>, { status: failure.status })
        : HttpResponse.json({ data: {} });
    };
    return [
      http.get(`${API}/roles`, () => HttpResponse.json({ data: ROLES })),
      http.get(`${API}/permissions`, () => HttpResponse.json({ data: CATALOGUE })),
      http.post(`${API}/roles`, write),
      http.put(`${API}/roles/:id`, write),
      http.delete(`${API}/roles/:id`, write),
    ];
  }

  const ALL = ['roles.view', 'roles.create', 'roles.edit', 'roles.delete'];

  it.each([
    [[], 'not permitted'],
    [['roles.view'], 'list only'],
    [['roles.*'], 'everything'],
  ])('with %j shows %s', async (permissions, what) => {
    const rec = recorder();
    await show('/app/system/roles', handlers(rec), { permissions });
    if (what === 'not permitted') {
      expect(await screen.findByText('Not permitted')).toBeInTheDocument();
      expect(screen.getByText('You do not have permission to view roles.')).toBeInTheDocument();
      expect(screen.queryByText('OWNER')).not.toBeInTheDocument();
      return;
    }
    await screen.findByRole('button', { name: /EDITOR/ });
    expect(screen.queryByRole('button', { name: 'New role' }) !== null).toBe(what === 'everything');
    await userEvent.click(screen.getByRole('button', { name: /EDITOR/ }));
    expect(screen.queryByRole('button', { name: 'Delete' }) !== null).toBe(what === 'everything');
  });

  it('lists roles with their pills, counts and grant summaries', async () => {
    const rec = recorder();
    await show('/app/system/roles', handlers(rec), { permissions: ALL });
    const owner = await screen.findByRole('button', { name: /OWNER/ });
    expect(owner).toHaveTextContent('OWNERBuilt-inEverything1 userall permissions');
    expect(screen.getByRole('button', { name: /ACCOUNTANT/ })).toHaveTextContent('2 users3 granted'); // prettier-ignore
    expect(screen.getByRole('button', { name: /EDITOR/ })).not.toHaveTextContent('Built-in');
    expect(screen.getByText('A role granted a whole resource keeps actions added to it later')).toBeVisible(); // prettier-ignore
    const idle = screen.getByRole('region', { name: 'Permissions' });
    expect(idle).toHaveTextContent('Select a role to edit what it can do');
    expect(idle).toHaveTextContent('No role selected.');
  });

  it('says so when there are no roles', async () => {
    await show('/app/system/roles', [
      http.get(`${API}/roles`, () => HttpResponse.json({})),
      http.get(`${API}/permissions`, () => HttpResponse.error()),
    ], { permissions: ALL }); // prettier-ignore
    expect(await screen.findByText('No roles yet.')).toBeInTheDocument();
  });

  it('edits the catalogue tree and saves the selected keys', async () => {
    const rec = recorder();
    const { user } = await show('/app/system/roles', handlers(rec), { permissions: ALL });
    await user.click(await screen.findByRole('button', { name: /EDITOR/ }));
    const editor = screen.getByRole('region', { name: 'EDITOR' });
    expect(editor).toHaveTextContent('1 of 5 permissions granted');
    const sales = within(editor).getByRole('button', { name: /Sales/ });
    expect(sales).toHaveAttribute('aria-expanded', 'false');
    expect(sales).toHaveTextContent('1/3');
    expect(within(editor).queryByRole('group', { name: 'Invoices' })).not.toBeInTheDocument();
    await user.click(sales);
    const invoices = within(editor).getByRole('group', { name: 'Invoices' });
    expect(within(invoices).getByRole('button', { name: 'View' })).toHaveAttribute('aria-pressed', 'true'); // prettier-ignore
    // Part of the feature selected: its header selects all of it, then none of it.
    await user.click(within(invoices).getByRole('button', { name: /Invoices/ }));
    expect(sales).toHaveTextContent('3/3');
    expect(editor).toHaveTextContent('3 of 5 permissions granted');
    await user.click(within(invoices).getByRole('button', { name: /Invoices/ }));
    expect(sales).toHaveTextContent('0/3');
    await user.click(within(invoices).getByRole('button', { name: 'Create' }));
    await user.click(within(editor).getByRole('button', { name: /Purchases/ }));
    const bills = within(editor).getByRole('group', { name: 'Bills' });
    await user.click(within(bills).getByRole('button', { name: 'View' }));
    await user.clear(within(editor).getByLabelText('Description'));
    await user.type(within(editor).getByLabelText('Description'), '  Drafts invoices  ');
    await user.click(within(editor).getByRole('button', { name: 'Save role' }));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'EDITOR' })).toBeNull());
    expect(rec.calls).toEqual([
      {
        method: 'PUT',
        path: '/roles/r-ed',
        body: { name: 'EDITOR', description: 'Drafts invoices', grants: ['invoices.create', 'bills.view'] },
      },
    ]); // prettier-ignore
  });

  it('refuses a blank name and shows the server message or the fixed text', async () => {
    const rec = recorder();
    const { user } = await show(
      '/app/system/roles',
      handlers(rec, { status: 409, body: { error: { code: 'CONFLICT', message: 'Role name already exists' } } }),
      { permissions: ALL },
    ); // prettier-ignore
    await user.click(await screen.findByRole('button', { name: 'New role' }));
    const editor = screen.getByRole('region', { name: 'New role' });
    expect(editor).toHaveTextContent('0 of 5 permissions granted');
    expect(within(editor).getByPlaceholderText('EDITOR')).toBeEnabled();
    expect(within(editor).getByPlaceholderText('What this role is for')).toBeInTheDocument();
    await user.type(within(editor).getByLabelText('Name'), '   ');
    await user.click(within(editor).getByRole('button', { name: 'Save role' }));
    expect(within(editor).getByRole('alert')).toHaveTextContent('Name is required');
    expect(rec.calls).toEqual([]);

    await user.type(within(editor).getByLabelText('Name'), 'AUDITOR');
    await user.click(within(editor).getByRole('button', { name: 'Save role' }));
    expect(await within(editor).findByText('Role name already exists')).toBeInTheDocument();
    expect(rec.calls[0]).toMatchObject({ method: 'POST', path: '/roles', body: { name: 'AUDITOR', grants: [] } }); // prettier-ignore
    expect(within(editor).queryByRole('button', { name: 'Delete' })).not.toBeInTheDocument();
  });

  it.each([
    [{ status: 500, body: {} }, 'Failed to delete role'],
    [{ status: 409, body: { error: { message: 'Role is in use' } } }, 'Role is in use'],
  ])('deletes at once, and shows why it could not (%j)', async (failure, text) => {
    const rec = recorder();
    const { user } = await show('/app/system/roles', handlers(rec, failure), { permissions: ALL });
    await user.click(await screen.findByRole('button', { name: /EDITOR/ }));
    await user.click(screen.getByRole('button', { name: 'Delete' }));
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(rec.calls).toEqual([{ method: 'DELETE', path: '/roles/r-ed', body: undefined }]);
  });

  it("keeps a built-in role's name and its broad grants", async () => {
    const rec = recorder();
    const { user } = await show('/app/system/roles', handlers(rec), { permissions: ALL });
    await user.click(await screen.findByRole('button', { name: /ACCOUNTANT/ }));
    const editor = screen.getByRole('region', { name: 'ACCOUNTANT' });
    expect(within(editor).getByLabelText('Name')).toBeDisabled();
    expect(editor).toHaveTextContent(
      'Built-in role. The name is fixed; its description and permissions are not.',
    );
    expect(within(editor).queryByRole('button', { name: 'Delete' })).not.toBeInTheDocument();
    await user.click(within(editor).getByRole('button', { name: 'Save role' }));
    await waitFor(() => expect(rec.calls).toHaveLength(1));
    expect(rec.calls[0].body).toEqual({ name: 'ACCOUNTANT', description: 'The books', grants: ['invoices'] }); // prettier-ignore
  });
});

describe('support', () => {
  interface FakeTicket {
    id: string;
    subject: string;
    description: string;
    priority: string;
    status: string;
    user?: Record<string, string>;
    created_at: string;
    replies: { id: string; body: string; author?: string; created_at: string }[];
  }

  /** A small ticket desk: list by status, open, read, reply, close and reopen. */
  function desk(rec: ReturnType<typeof recorder>, tickets: FakeTicket[]) {
    return [
      http.get(`${API}/tickets`, ({ request }) => {
        const status = new URL(request.url).searchParams.get('status');
        return HttpResponse.json({ data: tickets.filter((t) => t.status === status) });
      }),
      http.get(`${API}/tickets/:id`, ({ params }) => {
        const t = tickets.find((x) => x.id === params.id);
        return t
          ? HttpResponse.json({ data: t })
          : HttpResponse.json({ error: { message: 'Not found' } }, { status: 404 });
      }),
      http.post(`${API}/tickets`, async ({ request }) => {
        await rec.record(request);
        const body = rec.calls.at(-1)!.body as Record<string, string>;
        const t = { ...body, id: `t${tickets.length + 1}`, status: 'open', created_at: new Date().toISOString(), replies: [], user: { first_name: 'Ada', last_name: 'Lovelace', email: 'ada@example.com' } } as unknown as FakeTicket; // prettier-ignore
        tickets.push(t);
        return HttpResponse.json({ data: t }, { status: 201 });
      }),
      http.post(`${API}/tickets/:id/reply`, async ({ request, params }) => {
        await rec.record(request);
        const body = rec.calls.at(-1)!.body as { body: string };
        tickets.find((x) => x.id === params.id)!.replies.push({ id: `r${Date.now()}`, body: body.body, author: 'Ada Lovelace', created_at: new Date().toISOString() }); // prettier-ignore
        return HttpResponse.json({ data: {} }, { status: 201 });
      }),
      http.patch(`${API}/tickets/:id/:action`, async ({ request, params }) => {
        await rec.record(request);
        tickets.find((x) => x.id === params.id)!.status =
          params.action === 'close' ? 'closed' : 'open';
        return HttpResponse.json({ data: {} });
      }),
    ];
  }

  const seed = (): FakeTicket[] => [
    { id: 't1', subject: 'Printer jams', description: 'Every invoice', priority: 'high', status: 'open', user: { first_name: 'Grace', last_name: 'Hopper', email: 'g@example.com' }, created_at: at, replies: [] },
    { id: 't2', subject: 'No user', description: '', priority: 'critical', status: 'open', created_at: at, replies: [] },
    { id: 't3', subject: 'Old question', description: 'Done', priority: 'low', status: 'closed', user: { first_name: '', last_name: '', email: 'q@example.com' }, created_at: at, replies: [{ id: 'x', body: 'Fixed it', created_at: at }] },
  ]; // prettier-ignore

  it('lists tickets by status with opener, time and priority', async () => {
    const rec = recorder();
    const { user } = await show('/app/system/support', desk(rec, seed()));
    const list = await screen.findByRole('list', { name: 'Tickets' });
    const first = within(list).getByRole('button', { name: /Printer jams/ });
    expect(first).toHaveTextContent('Printer jamsGrace Hopper · 3h agoHigh');
    expect(within(first).getByText('High')).toHaveAttribute('data-tone', 'warning');
    const second = within(list).getByRole('button', { name: /No user/ });
    expect(second).toHaveTextContent('— · 3h ago');
    expect(within(second).getByText('Critical')).toHaveAttribute('data-tone', 'danger');
    expect(screen.getByRole('button', { name: 'Open' })).toHaveAttribute('aria-pressed', 'true');

    await user.click(screen.getByRole('button', { name: 'Closed' }));
    const closed = await screen.findByRole('button', { name: /Old question/ });
    expect(closed).toHaveTextContent('q@example.com · 3h ago');
    expect(within(closed).getByText('Low')).toHaveAttribute('data-tone', 'muted');
  });

  it.each([
    ['open', 'No open tickets.'],
    ['closed', 'No closed tickets.'],
  ])('says when there are no %s tickets', async (status, text) => {
    const rec = recorder();
    const { user } = await show('/app/system/support', desk(rec, []));
    if (status === 'closed') await user.click(await screen.findByRole('button', { name: 'Closed' })); // prettier-ignore
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it('opens a ticket, answers it, closes it and reopens it', async () => {
    const rec = recorder();
    const tickets = seed();
    const app = await show('/app/system/support', desk(rec, tickets));
    const { user } = app;
    await user.click(await screen.findByRole('button', { name: 'New ticket' }));
    const drawer = screen.getByRole('dialog', { name: 'New ticket' });
    expect(drawer).toHaveAccessibleDescription('Open a support ticket');
    expect(within(drawer).getByLabelText('Priority')).toHaveValue('medium');
    expect(within(drawer).getAllByRole('option').map((o) => o.textContent)).toEqual(['Low', 'Medium', 'High', 'Critical']); // prettier-ignore
    expect(within(drawer).getByLabelText('Description')).toHaveAttribute('rows', '5');
    const create = within(drawer).getByRole('button', { name: 'Create ticket' });
    expect(create).toBeDisabled();
    await user.type(within(drawer).getByLabelText('Subject'), 'Cannot export');
    await user.selectOptions(within(drawer).getByLabelText('Priority'), 'critical');
    await user.type(within(drawer).getByLabelText('Description'), 'The PDF is empty');
    await user.click(create);
    await waitFor(() => expect(app.location()).toBe('/app/system/support/t4'));
    expect(rec.calls[0]).toEqual({
      method: 'POST',
      path: '/tickets',
      body: { subject: 'Cannot export', priority: 'critical', description: 'The PDF is empty' },
    });

    expect(await screen.findByRole('heading', { name: 'Cannot export' })).toBeInTheDocument();
    expect(screen.getByText('Priority: critical · open')).toBeInTheDocument();
    expect(screen.getByText(/^Opened \d+s ago$/)).toBeInTheDocument();
    const reply = screen.getByPlaceholderText('Write a reply…');
    expect(reply).toHaveAttribute('rows', '2');
    const send = screen.getByRole('button', { name: 'Send' });
    expect(send).toBeDisabled();
    await user.type(reply, '   ');
    expect(send).toBeDisabled();
    await user.type(reply, 'Any news?');
    await user.click(send);
    expect(await screen.findByText('Any news?')).toBeInTheDocument();
    expect(screen.getByText(/^Ada Lovelace · \d+s ago$/)).toBeInTheDocument();
    expect(reply).toHaveValue('');

    await user.click(screen.getByRole('button', { name: 'Close ticket' }));
    expect(await screen.findByText('Priority: critical · closed')).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Write a reply…')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Reopen' }));
    expect(await screen.findByText('Priority: critical · open')).toBeInTheDocument();
    expect(screen.getByPlaceholderText('Write a reply…')).toBeInTheDocument();
    expect(rec.calls.map((c) => `${c.method} ${c.path}`)).toEqual([
      'POST /tickets',
      'POST /tickets/t4/reply',
      'PATCH /tickets/t4/close',
      'PATCH /tickets/t4/reopen',
    ]);
    // Sent with a body, so a server that waits for one is not left waiting.
    expect(rec.calls[2].body).toEqual({});

    await user.click(screen.getByRole('button', { name: 'Back to support' }));
    expect(await screen.findByRole('button', { name: /Cannot export/ })).toBeInTheDocument();
  });

  it('shows a closed ticket without a reply form and an unknown one as not found', async () => {
    const rec = recorder();
    const app = await show('/app/system/support/t3', desk(rec, seed()));
    expect(await screen.findByRole('button', { name: 'Reopen' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Close ticket' })).not.toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Write a reply…')).not.toBeInTheDocument();
    expect(screen.getByText(/^Reply · 3h ago$/)).toBeInTheDocument();
    await app.router.navigate({ to: '/app/system/support/$id', params: { id: 'nope' } });
    expect(await screen.findByText('Ticket not found (or offline).')).toBeInTheDocument();
  });
});

// The record screens tell the truth about what the sync engine knows: a change the server
// refused is marked beside its record with the reason and the two ways out, and a table still on
// its first download says so instead of "No records found.".
import { configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../../shell/AppLayout'; // compiled up front: the first route opens in time
import type { ScreenRegistration } from '../../router/routeTable';
import { renderApp } from '../../test/renderApp';
import { baseHandlers, server, useMockServer } from '../../test/server';
import { resourcePages } from '../records/ResourcePages';
import { FakeLocalStore } from '../records/testing';
import type { ResourceDef } from '../records/types';
import type { OutboxEntry, SyncStatus } from '../types';

configure({ asyncUtilTimeout: 5_000 });

const host = vi.hoisted(() => ({
  store: null as unknown as FakeLocalStore,
  outbox: [] as OutboxEntry[],
  status: {} as SyncStatus,
  reverted: [] as string[][],
}));
vi.mock('../bridge', async (original) => {
  const { bridgeOverrides } = await import('../records/testing');
  return {
    ...(await original<typeof import('../bridge')>()),
    ...bridgeOverrides(() => host.store),
    hasDesktop: () => true,
    getSyncStatus: async () => host.status,
    getSyncTables: async () => ['contacts'],
    getQueuedCommands: async () => [],
    GetPendingChanges: async () => host.outbox,
    RevertChange: async (model: string, id: string) => {
      host.reverted.push([model, id]);
      host.outbox = host.outbox.filter((e) => e.EntityID !== id);
    },
  };
});

useMockServer();

const contacts: ResourceDef = {
  model: 'contacts',
  title: 'Contacts',
  singular: 'Contact',
  fields: [
    { key: 'name', label: 'Name', kind: 'text' },
    { key: 'kind', label: 'Kind', kind: 'text' },
  ],
  columns: [
    { key: 'name', label: 'Name', format: 'text' },
    { key: 'kind', label: 'Kind', format: 'text' },
  ],
  searchKeys: ['name'],
};
const pages = resourcePages(contacts);
const registrations: ScreenRegistration[] = [
  { path: '/app/contacts/', load: async () => ({ default: pages.List }) },
  { path: '/app/contacts/$id/edit', load: async () => ({ default: pages.Edit }) },
];

const at = '2025-01-01T00:00:00Z';
const REASON = 'kind must be customer, supplier or both';

function refusal(over: Partial<OutboxEntry> = {}): OutboxEntry {
  return {
    ID: 1,
    Model: 'contacts',
    EntityID: 'c1',
    Op: 'update',
    Data: btoa(JSON.stringify({ id: 'c1', name: 'Acme', kind: 'client' })),
    Version: 1,
    CreatedAt: Math.floor(Date.now() / 1000),
    HasConflict: false,
    ServerData: null,
    ServerVersion: 0,
    ConflictMsg: `VALIDATION: ${REASON}`,
    Refused: true,
    RefusedMsg: REASON,
    ...over,
  };
}

const status = (over: Partial<SyncStatus> = {}): SyncStatus => ({
  reachable: true,
  force_offline: false,
  auto_sync: true,
  syncing: false,
  pending: 1,
  refused: 1,
  last_run_failed: false,
  needs_sign_in: false,
  last_sync: new Date().toISOString(),
  ...over,
});

beforeEach(() => {
  server.use(...baseHandlers());
  host.reverted = [];
  host.outbox = [refusal(), refusal({ ID: 2, EntityID: 'c2', Refused: false, RefusedMsg: '' })];
  host.status = status();
  host.store = new FakeLocalStore({
    contacts: [
      { id: 'c1', name: 'Acme', kind: 'client', created_at: at, updated_at: at },
      { id: 'c2', name: 'Bolt', kind: 'customer', created_at: at, updated_at: at },
    ],
  });
});

const rowOf = (name: string) => screen.getByRole('cell', { name }).closest('tr')!;

describe('a refused change beside its record', { timeout: 20_000 }, () => {
  it('is marked under its list row with the reason; a waiting one is not', async () => {
    await renderApp({ path: '/app/contacts/', token: 'tok', registrations });
    const note = await screen.findByRole('note', { name: 'Refused by the server' });
    expect(note).toHaveTextContent(`Refused by the server: ${REASON}`);
    // The note stands right under the refused record's row.
    expect(rowOf('Acme').nextElementSibling).toContainElement(note);
    expect(screen.getAllByRole('note')).toHaveLength(1);
  });

  it('a refused delete, whose row is gone, is listed above the table', async () => {
    const user = userEvent.setup();
    host.outbox = [
      refusal({
        ID: 3,
        EntityID: '0192f0dd-4444-7000-8000-000000000004',
        Op: 'delete',
        Data: null,
        RefusedMsg: 'System accounts cannot be deleted',
      }),
    ];
    await renderApp({ path: '/app/contacts/', token: 'tok', registrations });
    const note = await screen.findByRole('note', { name: 'Refused by the server' });
    expect(note).toHaveTextContent(
      'Deleting record 0192f0dd… Refused by the server: System accounts cannot be deleted',
    );
    expect(note.closest('table')).toBeNull();
    expect(within(note).queryByRole('button', { name: 'Edit' })).toBeNull();
    await user.click(within(note).getByRole('button', { name: 'Discard' }));
    await user.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Discard' }),
    );
    await waitFor(() =>
      expect(host.reverted).toEqual([['contacts', '0192f0dd-4444-7000-8000-000000000004']]),
    );
  });

  it('"Edit" opens the record with the reason above its form', async () => {
    const user = userEvent.setup();
    await renderApp({ path: '/app/contacts/', token: 'tok', registrations });
    const note = await screen.findByRole('note', { name: 'Refused by the server' });
    await user.click(within(note).getByRole('button', { name: 'Edit' }));
    const drawer = screen.getByRole('dialog', { name: 'Edit Contact' });
    expect(within(drawer).getByLabelText('Kind')).toHaveValue('client');
    expect(within(drawer).getByRole('note')).toHaveTextContent(REASON);
  });

  it.each([
    ['cancelled', 'Cancel', []],
    ['confirmed', 'Discard', [['contacts', 'c1']]],
  ])('"Discard" asks first: %s', async (_name, answer, reverted) => {
    const user = userEvent.setup();
    await renderApp({ path: '/app/contacts/', token: 'tok', registrations });
    const note = await screen.findByRole('note', { name: 'Refused by the server' });
    await user.click(within(note).getByRole('button', { name: 'Discard' }));
    const dialog = await screen.findByRole('alertdialog', { name: 'Discard this change?' });
    expect(dialog).toHaveTextContent(
      "Your change is thrown away and the server's copy of this record comes back.",
    );
    await user.click(within(dialog).getByRole('button', { name: answer }));
    await waitFor(() => expect(host.reverted).toEqual(reverted));
    if (reverted.length > 0) {
      await waitFor(() => expect(screen.queryByRole('note')).toBeNull());
    } else {
      expect(screen.getByRole('note')).toBeInTheDocument();
    }
  });

  it('is shown on the edit page, and a discard there returns to the list', async () => {
    const user = userEvent.setup();
    const app = await renderApp({ path: '/app/contacts/c1/edit', token: 'tok', registrations });
    const note = await screen.findByRole('note', { name: 'Refused by the server' });
    expect(note).toHaveTextContent(REASON);
    expect(within(note).queryByRole('button', { name: 'Edit' })).toBeNull();
    await user.click(within(note).getByRole('button', { name: 'Discard' }));
    await user.click(
      within(await screen.findByRole('alertdialog', { name: 'Discard this change?' })).getByRole(
        'button',
        { name: 'Discard' },
      ),
    );
    await waitFor(() => expect(app.location()).toMatch(/^\/app\/contacts\/?$/));
    expect(host.reverted).toEqual([['contacts', 'c1']]);
  });
});

describe('the title bar', { timeout: 20_000 }, () => {
  it('counts the refused change apart and opens it for editing from the drawer', async () => {
    const user = userEvent.setup();
    const app = await renderApp({ path: '/app/contacts/', token: 'tok', registrations });
    const indicator = await screen.findByRole('button', {
      name: /^1 change refused by the server\. Last sync/,
    });
    expect(indicator).toHaveAttribute('data-colour', 'danger');
    expect(indicator).toHaveTextContent('1!');
    await user.click(indicator);
    const section = await screen.findByRole('region', { name: 'Refused by the server (1)' });
    expect(within(section).getByRole('note')).toHaveTextContent(REASON);
    await user.click(within(section).getByRole('button', { name: 'Edit' }));
    await waitFor(() => expect(app.location()).toBe('/app/contacts/c1/edit'));
    expect(screen.queryByRole('heading', { name: 'Pending changes' })).toBeNull();
    expect(await screen.findByLabelText('Kind')).toHaveValue('client');
  });
});

describe('a table on its first download', { timeout: 20_000 }, () => {
  it.each<[string, Partial<SyncStatus>, string]>([
    [
      'with the total the server told',
      { never_pulled: ['contacts'], downloaded: 120, download_total: 2400 },
      'Downloading your books… 120 of 2,400 records',
    ],
    [
      'with only a count',
      { never_pulled: ['contacts', 'items'], downloaded: 0 },
      'Downloading your books… 0 records so far',
    ],
  ])('says so %s instead of "No records found."', async (_name, over, text) => {
    host.outbox = [];
    host.status = status({ pending: 0, refused: 0, ...over });
    host.store = new FakeLocalStore({ contacts: [] });
    await renderApp({ path: '/app/contacts/', token: 'tok', registrations });
    expect(await screen.findByRole('cell', { name: text })).toBeInTheDocument();
    expect(screen.getAllByRole('status').some((s) => s.textContent === text)).toBe(true);
    expect(screen.queryByText('No records found.')).toBeNull();
  });

  // A spinner left turning keeps a core busy repainting: it turns only while a run fetches.
  it.each<[string, Partial<SyncStatus>, string, boolean]>([
    ['while a run fetches', { syncing: true }, 'Downloading your books… 0 records so far', true],
    ['between runs', { syncing: false }, 'Downloading your books… 0 records so far', false],
    [
      'before the first try reaches the server',
      { reachable: false, last_sync: undefined },
      'Downloading your books… 0 records so far',
      false,
    ],
    [
      'with the server out of reach',
      { reachable: false, last_error: 'server not reachable', syncing: true },
      'Download of your books paused until the server can be reached: 0 records so far',
      false,
    ],
    [
      'while working offline',
      { force_offline: true, downloaded: 120, download_total: 2400 },
      'Download of your books paused while working offline: 120 of 2,400 records',
      false,
    ],
  ])('says where it stands %s', async (_name, over, text, spinning) => {
    host.outbox = [];
    host.status = status({ pending: 0, refused: 0, never_pulled: ['contacts'], ...over });
    host.store = new FakeLocalStore({ contacts: [] });
    await renderApp({ path: '/app/contacts/', token: 'tok', registrations });
    const banner = (await screen.findAllByRole('status')).find((s) => s.textContent === text);
    expect(banner).toBeDefined();
    expect(banner!.querySelector('.animate-spin') !== null).toBe(spinning);
  });

  it('shows the list as it is once the table has been pulled', async () => {
    host.outbox = [];
    host.status = status({ pending: 0, refused: 0, never_pulled: ['items'] });
    host.store = new FakeLocalStore({ contacts: [] });
    await renderApp({ path: '/app/contacts/', token: 'tok', registrations });
    expect(await screen.findByText('No records found.')).toBeInTheDocument();
    expect(screen.queryByText(/Downloading your books/)).toBeNull();
  });
});

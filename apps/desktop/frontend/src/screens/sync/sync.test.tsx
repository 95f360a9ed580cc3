import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmProvider } from '../../lib/confirm';
import { createQueryClient } from '../../lib/queryClient';
import type { OutboxEntry, SyncStatus } from '../../lib/types';

const host = vi.hoisted(() => ({
  entries: [] as OutboxEntry[],
  status: {} as SyncStatus,
  calls: [] as unknown[][],
}));
vi.mock('../../lib/bridge', async (original) => ({
  ...(await original<typeof import('../../lib/bridge')>()),
  GetPendingChanges: async () => host.entries,
  getSyncStatus: async () => host.status,
  getQueuedCommands: async () => [],
  syncNow: async () => void host.calls.push(['syncNow']),
  setAutoSync: async (on: boolean) => void host.calls.push(['setAutoSync', on]),
  setOfflineMode: async (on: boolean) => void host.calls.push(['setOfflineMode', on]),
  Sync: async (tables: string[]) => {
    host.calls.push(['Sync', tables]);
    throw new Error('server unreachable');
  },
  ConfirmChange: async (...args: unknown[]) => void host.calls.push(['ConfirmChange', ...args]),
  RevertChange: async (...args: unknown[]) => void host.calls.push(['RevertChange', ...args]),
  RevertAll: async () => void host.calls.push(['RevertAll']),
  ResolveConflict: async (...args: unknown[]) => void host.calls.push(['ResolveConflict', ...args]),
}));

const { default: SyncScreen } = await import('./SyncScreen');
const { emptyText } = await import('./PendingChangesDrawer');
const { syncIndicatorState } = await import('../../lib/connectivity/syncSummary');
const { default: PendingChangesDrawer } = await import('./PendingChangesDrawer');

const b64 = (value: object) => btoa(JSON.stringify(value));
const now = Math.floor(Date.now() / 1000);

function entry(over: Partial<OutboxEntry>): OutboxEntry {
  return {
    ID: 1,
    Model: 'contacts',
    EntityID: '0192f0aa-1111-7000-8000-000000000001',
    Op: 'update',
    Data: b64({ id: 'x', name: 'Acme Traders', email: 'new@acme.test', version: 2 }),
    Version: 2,
    CreatedAt: now - 30,
    HasConflict: false,
    ServerData: null,
    ServerVersion: 0,
    ConflictMsg: '',
    Refused: false,
    RefusedMsg: '',
    ...over,
  };
}

const conflict = entry({
  ID: 2,
  EntityID: '0192f0bb-2222-7000-8000-000000000002',
  Data: b64({ id: 'c', name: 'Mine Ltd', phone: '111', email: 'same@x', version: 3 }),
  ServerData: b64({
    id: 'c',
    name: 'Theirs Ltd',
    phone: '222',
    email: 'same@x',
    version: 5,
    updated_at: 'z',
  }),
  ServerVersion: 5,
  HasConflict: true,
  ConflictMsg: 'Someone else changed this contact',
});

const refused = entry({
  ID: 3,
  EntityID: '0192f0cc-3333-7000-8000-000000000003',
  Op: 'create',
  Data: b64({ id: 'r', name: 'Client Co', kind: 'client' }),
  Refused: true,
  RefusedMsg: 'kind must be customer, supplier or both',
  ConflictMsg: 'VALIDATION: kind must be customer, supplier or both',
});

function status(over: Partial<SyncStatus> = {}): SyncStatus {
  return {
    reachable: true,
    force_offline: false,
    auto_sync: true,
    syncing: false,
    pending: 2,
    refused: 0,
    last_run_failed: false,
    needs_sign_in: false,
    device_id: 'abcdef0123456789',
    tables: ['contacts', 'items'],
    last_sync: new Date(Date.now() - 5 * 60_000).toISOString(),
    ...over,
  };
}

function show(node: React.ReactNode) {
  render(
    <QueryClientProvider client={createQueryClient()}>
      <ConfirmProvider>{node}</ConfirmProvider>
    </QueryClientProvider>,
  );
  return userEvent.setup();
}

vi.mock('../../lib/ui/PageHeader', () => ({
  PageHeader: ({ title, description }: { title: string; description: string }) => (
    <header>
      <h1>{title}</h1>
      <p>{description}</p>
    </header>
  ),
}));

beforeEach(() => {
  host.calls = [];
  host.entries = [entry({}), conflict];
  host.status = status();
});

describe('sync screen', () => {
  it('shows the overview cards and the modules', async () => {
    const user = show(<SyncScreen />);
    expect(screen.getByRole('heading', { name: 'Sync' })).toBeInTheDocument();
    expect(
      screen.getByText('Status, modules, and pending changes for this device.'),
    ).toBeInTheDocument();
    expect(await screen.findByText('5m ago')).toBeInTheDocument();
    expect(screen.getByText('abcdef01…')).toBeInTheDocument();
    expect(screen.getByText('auto-sync on')).toBeInTheDocument();
    expect(screen.getByText('waiting to push')).toBeInTheDocument();
    expect(screen.getByText('Online')).toBeInTheDocument();
    expect(await screen.findByRole('tab', { name: /^Pending changes\s*2$/ })).toBeInTheDocument();

    await user.click(screen.getByRole('tab', { name: 'Modules' }));
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((r) => r.textContent)).toEqual(['contacts2queued', 'items0synced']);
  });

  it('with auto-sync on offers no "Confirm" and no "Confirm all", but "Revert", asking first', async () => {
    const user = show(<SyncScreen />);
    await user.click(await screen.findByRole('tab', { name: /Pending changes/ }));
    const rows = await screen.findAllByTestId('pending-row');
    expect(screen.queryByRole('button', { name: 'Confirm' })).toBeNull();
    expect(screen.queryByText('Auto-sync is off.')).toBeNull();
    expect(within(rows[1]).getByText('conflict')).toBeInTheDocument();

    await user.click(within(rows[0]).getByRole('button', { name: 'Revert' }));
    let ask = await screen.findByRole('alertdialog', { name: 'Discard this change?' });
    await user.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(host.calls.some(([method]) => method === 'RevertChange')).toBe(false);

    await user.click(within(rows[0]).getByRole('button', { name: 'Revert' }));
    ask = await screen.findByRole('alertdialog', { name: 'Discard this change?' });
    await user.click(within(ask).getByRole('button', { name: 'Discard' }));
    await waitFor(() =>
      expect(host.calls).toContainEqual(['RevertChange', 'contacts', entry({}).EntityID]),
    );
  });

  it('in manual mode confirms one change or all of them', async () => {
    host.status = status({ auto_sync: false });
    const user = show(<SyncScreen />);
    await user.click(await screen.findByRole('tab', { name: /Pending changes/ }));
    expect(await screen.findByText('Auto-sync is off.')).toBeInTheDocument();
    expect(screen.getByText('Review each change and confirm to push it.')).toBeInTheDocument();
    const rows = screen.getAllByTestId('pending-row');
    expect(within(rows[1]).queryByRole('button', { name: 'Confirm' })).toBeNull();
    await user.click(within(rows[0]).getByRole('button', { name: 'Confirm' }));
    await waitFor(() =>
      expect(host.calls).toContainEqual(['ConfirmChange', 'contacts', entry({}).EntityID]),
    );
    await user.click(screen.getByRole('button', { name: 'Confirm all' }));
    await waitFor(() => expect(host.calls).toContainEqual(['syncNow']));
  });

  it('disables confirming while working offline', async () => {
    host.status = status({ auto_sync: false, force_offline: true });
    const user = show(<SyncScreen />);
    expect(await screen.findByText('Working offline')).toBeInTheDocument();
    await user.click(screen.getByRole('tab', { name: /Pending changes/ }));
    expect(await screen.findByRole('button', { name: 'Confirm all' })).toBeDisabled();
    expect(screen.getAllByRole('button', { name: 'Confirm' })[0]).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Sync now' })).toBeDisabled();
  });

  it('expands a row into its details', async () => {
    host.entries = [
      entry({
        Data: b64({ id: 'x', name: 'Acme', address: 'a'.repeat(70), tags: ['x', 'y'], logo: null }),
      }),
      conflict,
    ];
    const user = show(<SyncScreen />);
    await user.click(await screen.findByRole('tab', { name: /Pending changes/ }));
    const [first, second] = await screen.findAllByRole('button', { name: 'Details' });
    await user.click(first);
    expect(screen.getByText(`${'a'.repeat(57)}…`)).toBeInTheDocument();
    expect(screen.getByText('2 items')).toBeInTheDocument();
    expect(screen.getByText('—')).toBeInTheDocument();
    await user.click(second);
    expect(screen.getByText('Someone else changed this contact')).toBeInTheDocument();
  });

  it('asks before discarding all changes', async () => {
    const user = show(<SyncScreen />);
    await user.click(await screen.findByRole('tab', { name: /Pending changes/ }));
    await user.click(await screen.findByRole('button', { name: 'Discard all' }));
    expect(screen.getByText('Discard all 2 pending changes?')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(host.calls).toEqual([]);
    await user.click(screen.getByRole('button', { name: 'Discard all' }));
    await user.click(screen.getByRole('button', { name: 'Yes, discard all' }));
    await waitFor(() => expect(host.calls).toContainEqual(['RevertAll']));
  });

  it('shows a refused change with its reason, "Discard" asking first instead of "Revert"', async () => {
    host.entries = [entry({}), refused];
    host.status = status({ refused: 1 });
    const user = show(<SyncScreen />);
    expect(await screen.findByText('1 refused by the server')).toBeInTheDocument();
    await user.click(screen.getByRole('tab', { name: 'Modules' }));
    expect(screen.getAllByRole('row')[1]).toHaveTextContent('contacts2refused');
    await user.click(screen.getByRole('tab', { name: /Pending changes/ }));
    const rows = await screen.findAllByTestId('pending-row');
    expect(rows[1]).toHaveTextContent(
      'Refused by the server: kind must be customer, supplier or both',
    );
    expect(within(rows[1]).getByText('refused')).toBeInTheDocument();
    expect(within(rows[1]).queryByRole('button', { name: 'Revert' })).toBeNull();
    expect(within(rows[0]).queryByText('refused')).toBeNull();
    await user.click(within(rows[1]).getByRole('button', { name: 'Discard' }));
    const ask = await screen.findByRole('alertdialog', { name: 'Discard this change?' });
    expect(ask).toHaveTextContent(
      'The server never accepted this record. Discarding it removes it from this computer.',
    );
    await user.click(within(ask).getByRole('button', { name: 'Discard' }));
    await waitFor(() =>
      expect(host.calls).toContainEqual(['RevertChange', 'contacts', refused.EntityID]),
    );
  });

  it.each<[string, Partial<SyncStatus>, string]>([
    [
      'a failed run',
      { last_run_failed: true, last_errors: ['push: boom'] },
      'Last error: push: boom',
    ],
    [
      'a first download',
      { never_pulled: ['items'], downloaded: 5, download_total: 9 },
      'Downloading your books… 5 of 9 records',
    ],
    ['a session that ended', { needs_sign_in: true }, 'Sign in again to keep syncing your changes'],
  ])('the overview names %s', async (_name, over, text) => {
    host.status = status(over);
    show(<SyncScreen />);
    expect(await screen.findByText(new RegExp(text.slice(0, 20)))).toBeInTheDocument();
  });

  it('says so when nothing is pending, and switches auto-sync', async () => {
    host.entries = [];
    const user = show(<SyncScreen />);
    await user.click(screen.getByRole('tab', { name: 'Pending changes' }));
    expect(await screen.findByText('Nothing pending')).toBeInTheDocument();
    expect(
      screen.getByText('Every local change has been pushed to the server.'),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('tab', { name: 'Settings' }));
    expect(screen.getByText('Changes push automatically when you reconnect.')).toBeInTheDocument();
    await user.click(screen.getByRole('switch', { name: 'Auto-sync when online' }));
    await waitFor(() => expect(host.calls).toContainEqual(['setAutoSync', false]));
  });
});

describe('pending changes drawer', () => {
  it('lists the outbox by section and reloads after a failed sync', async () => {
    const user = show(<PendingChangesDrawer tables={['contacts']} onClose={() => undefined} />);
    expect(await screen.findByText('2 in outbox, 1 in conflict')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Needs review (1)' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Ready to push (1)' })).toBeInTheDocument();
    expect(screen.getByText('0192f0aa · Acme Traders')).toBeInTheDocument();
    expect(screen.getByText('Someone else changed this contact')).toBeInTheDocument();
    host.entries = [];
    host.status = status({ pending: 0 });
    await user.click(screen.getByRole('button', { name: 'Sync now' }));
    expect(
      await screen.findByText('No pending changes. Everything is synced.'),
    ).toBeInTheDocument();
    expect(host.calls).toEqual([['Sync', ['contacts']]]);
    expect(screen.getByText('Nothing to sync')).toBeInTheDocument();
  });

  it('lists refused changes apart, with their reason and "Discard"', async () => {
    host.entries = [entry({}), conflict, refused];
    const user = show(<PendingChangesDrawer tables={['contacts']} onClose={() => undefined} />);
    expect(await screen.findByText('3 in outbox, 1 in conflict, 1 refused')).toBeInTheDocument();
    const section = screen.getByRole('region', { name: 'Refused by the server (1)' });
    expect(screen.getByRole('heading', { name: 'Ready to push (1)' })).toBeInTheDocument();
    expect(within(section).getByRole('note')).toHaveTextContent(
      'Refused by the server: kind must be customer, supplier or both',
    );
    await user.click(within(section).getByRole('button', { name: 'Discard' }));
    await user.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Cancel' }),
    );
    expect(host.calls).toEqual([]);
  });

  it.each<[string, Partial<SyncStatus>, string]>([
    ['synced', { pending: 0 }, 'No pending changes. Everything is synced.'],
    [
      'failed',
      { pending: 0, last_run_failed: true, last_errors: ['pull items: timeout'] },
      'No pending changes. The last sync failed. Last error: pull items: timeout.',
    ],
    [
      'downloading',
      { pending: 0, never_pulled: ['items'], downloaded: 3 },
      'No pending changes. Downloading your books… 3 records so far.',
    ],
    ['never run', { pending: 0, last_sync: undefined }, 'No pending changes. Not synced yet.'],
  ])('with an empty outbox says "Everything is synced" only when it is: %s', (_n, over, text) => {
    expect(emptyText(syncIndicatorState(status(over)))).toBe(text);
  });

  it('resolves a conflict field by field', async () => {
    const user = show(<PendingChangesDrawer tables={[]} onClose={() => undefined} />);
    await user.click(await screen.findByRole('button', { name: 'Resolve' }));
    const dialog = screen.getByRole('dialog', { name: 'Resolve conflict: update contacts' });
    expect(dialog).toHaveTextContent(
      'The server has a newer version (v5) than what you edited locally. Choose the value to keep for each field that differs. Nothing is chosen for you.',
    );
    expect(within(dialog).getByText('Server (v5)')).toBeInTheDocument();
    expect(within(dialog).getByText('2 of 2 fields still need a choice.')).toBeInTheDocument();
    const apply = within(dialog).getByRole('button', { name: 'Apply merge' });
    expect(apply).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: 'Local email: same@x' })).toBeDisabled();

    await user.click(within(dialog).getByRole('button', { name: 'Server name: Theirs Ltd' }));
    expect(within(dialog).getByText('1 of 2 fields still need a choice.')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: 'Keep all of mine' }));
    expect(within(dialog).getByText('Every field has a choice.')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: 'Server name: Theirs Ltd' }));
    await user.click(apply);
    await waitFor(() =>
      expect(screen.queryByRole('dialog', { name: /Resolve conflict/ })).toBeNull(),
    );
    expect(host.calls).toEqual([
      [
        'ResolveConflict',
        'contacts',
        conflict.EntityID,
        {
          id: conflict.EntityID,
          name: 'Theirs Ltd',
          phone: '111',
          email: 'same@x',
          version: 5,
          updated_at: 'z',
        },
        5,
      ],
    ]);
  });

  it('offers nothing to merge when only the server-kept fields differ', async () => {
    host.entries = [
      {
        ...conflict,
        Data: b64({ id: 'c', version: 3, updated_at: 'a' }),
        ServerData: b64({ id: 'c', version: 5, updated_at: 'b' }),
      },
    ];
    const user = show(<PendingChangesDrawer tables={[]} onClose={() => undefined} />);
    await user.click(await screen.findByRole('button', { name: 'Resolve' }));
    const dialog = screen.getByRole('dialog', { name: /Resolve conflict/ });
    expect(dialog).toHaveTextContent('No editable fields differ — nothing to merge.');
    expect(dialog).toHaveTextContent('Nothing differs.');
    expect(within(dialog).queryByRole('button', { name: 'Keep all of mine' })).toBeNull();
    await user.click(within(dialog).getByRole('button', { name: 'Apply merge' }));
    await waitFor(() => expect(host.calls).toHaveLength(1));
    expect(host.calls[0][3]).toEqual({ id: conflict.EntityID, version: 5, updated_at: 'b' });
  });
});

// The sync screen: status, modules, pending changes (with manual confirmation) and settings.
import {
  ChevronDown,
  ChevronRight,
  Cloud,
  CloudOff,
  Loader2,
  Pencil,
  RefreshCw,
  RotateCcw,
  Send,
} from 'lucide-react';
import { useRouter } from '@tanstack/react-router';
import { Fragment, useState, type ReactNode } from 'react';
import { ConfirmChange, RevertAll } from '../../lib/bridge';
import {
  editRoute,
  isRefused,
  refusedReason,
  useDiscardChange,
} from '../../lib/connectivity/refused';
import { downloadText, neverPulled, syncFacts } from '../../lib/connectivity/syncSummary';
import { useSyncStatus } from '../../lib/connectivity/useSyncStatus';
import { QueuedDocumentsPanel } from '../../lib/documents/QueuedDocumentsPanel';
import { agoUnix, elapsedText, parseDateValue } from '../../lib/format/dates';
import type { OutboxEntry, SyncStatus } from '../../lib/types';
import { useLogout } from '../../lib/session';
import { PageHeader } from '../../lib/ui/PageHeader';
import { Spinner } from '../../lib/ui/Spinner';
import { StatusBadge } from '../../lib/ui/StatusBadge';
import { Switch } from '../../lib/ui/Switch';
import { ChangeBadge } from './ChangeBadge';
import { detailRows, entryData, recordDisplayName, short } from './changes';
import { usePendingChanges } from './hooks';

export const OUTBOX_POLL_MS = 3_000;
const TABS = ['Overview', 'Modules', 'Pending changes', 'Settings'] as const;
type Tab = (typeof TABS)[number];

const ignore = () => undefined;

/** Age of a time text: whole seconds since then; "never" when absent or unreadable. */
export function ageOfText(value: string | undefined, now: number = Date.now()): string {
  const d = parseDateValue(value);
  if (!d) return 'never';
  return elapsedText(Math.floor((now - d.getTime()) / 1000), true);
}

export function stateText(status: SyncStatus): { text: string; tone: string; offline: boolean } {
  if (status.force_offline) return { text: 'Working offline', tone: 'text-warning', offline: true };
  if (status.reachable) return { text: 'Online', tone: 'text-success', offline: false };
  return { text: 'Server unreachable', tone: 'text-danger', offline: true };
}

const button =
  'inline-flex h-8 items-center gap-1.5 rounded-[var(--radius)] border border-line px-2.5 text-xs text-fg hover:bg-hover disabled:opacity-50';

export default function SyncScreen() {
  const sync = useSyncStatus();
  const { status } = sync;
  const { entries, refresh } = usePendingChanges(OUTBOX_POLL_MS);
  const [tab, setTab] = useState<Tab>('Overview');
  const [acting, setActing] = useState(false);

  // Actions of this screen show no message of their own: the status and lists show the outcome.
  const act = async (run: () => Promise<unknown>) => {
    setActing(true);
    try {
      await run();
    } catch {
      // See above.
    } finally {
      setActing(false);
    }
  };

  const running = acting || sync.busy;
  const offline = status.force_offline;

  return (
    <div>
      <PageHeader
        title="Sync"
        description="Status, modules, and pending changes for this device."
      />
      <div className="mb-5 flex flex-wrap items-center gap-3 border-b border-line">
        <div role="tablist" aria-label="Sync" className="flex gap-1">
          {TABS.map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              id={`sync-tab-${name}`}
              aria-selected={tab === name}
              aria-controls={`sync-panel-${name}`}
              onClick={() => setTab(name)}
              onKeyDown={(e) => {
                const i = TABS.indexOf(name);
                const next =
                  e.key === 'ArrowRight'
                    ? TABS[(i + 1) % TABS.length]
                    : e.key === 'ArrowLeft'
                      ? TABS[(i + TABS.length - 1) % TABS.length]
                      : null;
                if (next) {
                  e.preventDefault();
                  setTab(next);
                  document.getElementById(`sync-tab-${next}`)?.focus();
                }
              }}
              tabIndex={tab === name ? 0 : -1}
              className={`-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm ${
                tab === name
                  ? 'border-accent text-fg'
                  : 'border-transparent text-fg-2 hover:text-fg'
              }`}
            >
              {name}
              {name === 'Pending changes' && entries.length > 0 && (
                <span className="rounded-full bg-warning/15 px-1.5 text-[11px] font-medium text-warning">
                  {entries.length}
                </span>
              )}
            </button>
          ))}
        </div>
        <div className="ml-auto flex items-center gap-3 pb-1">
          {(status.syncing || running) && (
            <span role="status" className="flex items-center gap-1.5 text-xs text-fg-2">
              <Spinner className="size-3.5" />
              Syncing…
            </span>
          )}
          <button
            type="button"
            disabled={running || offline}
            onClick={() => void act(() => sync.forceSync())}
            className="inline-flex h-8 items-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-xs font-medium text-on-accent hover:bg-accent-hover disabled:opacity-50"
          >
            <RefreshCw
              aria-hidden="true"
              className={`size-3.5 ${status.syncing ? 'animate-spin' : ''}`}
            />
            Sync now
          </button>
        </div>
      </div>

      <div role="tabpanel" id={`sync-panel-${tab}`} aria-labelledby={`sync-tab-${tab}`}>
        {tab === 'Overview' && <Overview sync={sync} running={running} act={act} />}
        {tab === 'Modules' && <Modules status={status} entries={entries} />}
        {tab === 'Pending changes' && (
          <PendingTab
            status={status}
            entries={entries}
            refresh={refresh}
            running={running}
            act={act}
            confirmAll={() => void act(() => sync.forceSync())}
          />
        )}
        {tab === 'Settings' && (
          <SettingsTab
            status={status}
            running={running}
            onAutoSync={(on) => void sync.setAutoSync(on).catch(ignore)}
          />
        )}
      </div>
    </div>
  );
}

function Card({ label, children, hint }: { label: string; children: ReactNode; hint?: string }) {
  return (
    <div className="rounded-[var(--radius)] border border-line bg-surface p-4">
      <div className="text-xs font-medium text-muted">{label}</div>
      <div className="mt-1 text-lg font-semibold text-fg">{children}</div>
      {hint && <div className="mt-1 text-xs text-muted">{hint}</div>}
    </div>
  );
}

function StateLine({ status }: { status: SyncStatus }) {
  const state = stateText(status);
  const Icon = state.offline ? CloudOff : Cloud;
  return (
    <span className={`inline-flex items-center gap-1.5 ${state.tone}`}>
      <Icon aria-hidden="true" className="size-4" />
      {state.text}
    </span>
  );
}

function Overview({
  sync,
  running,
  act,
}: {
  sync: ReturnType<typeof useSyncStatus>;
  running: boolean;
  act: (run: () => Promise<unknown>) => Promise<void>;
}) {
  const { status } = sync;
  const facts = syncFacts(status);
  return (
    <div className="space-y-4">
      {facts.downloading && (
        <p
          role="status"
          className="flex items-center gap-2 rounded-[var(--radius)] border border-info/30 bg-info/8 px-4 py-3 text-sm text-info"
        >
          <Spinner className="size-4" />
          {downloadText(facts)}
        </p>
      )}
      {facts.signIn && (
        <div
          role="alert"
          className="flex flex-wrap items-center gap-3 rounded-[var(--radius)] border border-danger/30 bg-danger/8 px-4 py-3 text-sm text-danger"
        >
          <p className="min-w-0 flex-1">
            Your session has ended, so nothing is sent or fetched. Sign in again to keep syncing;
            your changes stay on this computer meanwhile.
          </p>
          <SignInAgain />
        </div>
      )}
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
        <Card
          label="Status"
          hint={status.auto_sync ? 'auto-sync on' : 'auto-sync off — confirm manually'}
        >
          <StateLine status={status} />
        </Card>
        <Card label="Last sync">
          {status.syncing ? (
            <span className="inline-flex items-center gap-1.5">
              <Spinner />
              Syncing…
            </span>
          ) : (
            ageOfText(status.last_sync)
          )}
        </Card>
        <Card label="Pending changes" hint={pendingHint(status)}>
          {status.pending}
        </Card>
        <Card label="Device ID">
          <span className="font-mono">{`${status.device_id ? status.device_id.slice(0, 8) : '—'}…`}</span>
        </Card>
      </div>
      <div className="rounded-[var(--radius)] border border-line bg-surface p-4">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h2 className="font-semibold text-fg">Work offline</h2>
            <p className="mt-1 max-w-2xl text-sm text-fg-2">
              When on, this device stops talking to the server. Your edits keep working against the
              local copy and queue up; they push automatically the moment you switch back online.
            </p>
          </div>
          <Switch
            aria-label="Work offline"
            checked={status.force_offline}
            disabled={running}
            onChange={() => void act(() => sync.setOffline(!status.force_offline))}
            onClass="bg-warning"
          />
        </div>
        {facts.errors.map((error, i) => (
          <p key={i} className="mt-3 text-sm text-danger">{`Last error: ${error}`}</p>
        ))}
      </div>
    </div>
  );
}

/**
 * Signing out and in again gives the engine fresh tokens; the outbox and the queued documents
 * stay in the local store meanwhile.
 */
function SignInAgain() {
  const logout = useLogout();
  const router = useRouter({ warn: false });
  if (!router) return null;
  return (
    <button
      type="button"
      onClick={() => void logout().then(() => router.navigate({ to: '/auth/login' }))}
      className="inline-flex h-8 items-center rounded-[var(--radius)] bg-danger px-3 text-xs font-medium text-white hover:bg-danger/90"
    >
      Sign in again
    </button>
  );
}

/** The pending card's hint: refused changes are named apart, they will not pass by waiting. */
export function pendingHint(status: SyncStatus): string {
  const { refused } = syncFacts(status);
  if (refused > 0) return `${refused} refused by the server`;
  return status.pending === 0 ? 'all synced' : 'waiting to push';
}

function Modules({ status, entries }: { status: SyncStatus; entries: readonly OutboxEntry[] }) {
  const tables = status.tables ?? [];
  if (tables.length === 0) {
    return <p className="text-sm text-muted">No modules registered for sync yet.</p>;
  }
  return (
    <div className="overflow-x-auto rounded-[var(--radius)] border border-line">
      <table className="w-full text-sm">
        <thead className="bg-surface-2 text-left text-xs font-medium text-fg-2">
          <tr>
            <th className="px-3 py-2">Module</th>
            <th className="px-3 py-2">Pending</th>
            <th className="px-3 py-2">State</th>
          </tr>
        </thead>
        <tbody className="divide-y divide-line">
          {tables.map((table) => {
            const mine = entries.filter((e) => e.Model === table);
            const pending = mine.length;
            return (
              <tr key={table}>
                <td className="px-3 py-2 font-mono text-xs">{table}</td>
                <td className="px-3 py-2 tabular">{pending}</td>
                <td className="px-3 py-2">
                  {mine.some(isRefused) ? (
                    <StatusBadge status="refused" tone="danger" label="refused" />
                  ) : neverPulled(status, table) ? (
                    <StatusBadge status="downloading" tone="info" label="downloading" />
                  ) : pending > 0 ? (
                    <StatusBadge status="queued" tone="warning" label="queued" />
                  ) : (
                    <StatusBadge status="synced" tone="success" label="synced" />
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function PendingTab({
  status,
  entries,
  refresh,
  running,
  act,
  confirmAll,
}: {
  status: SyncStatus;
  entries: readonly OutboxEntry[];
  refresh: () => Promise<void>;
  running: boolean;
  act: (run: () => Promise<unknown>) => Promise<void>;
  confirmAll: () => void;
}) {
  const [expanded, setExpanded] = useState<number | null>(null);
  const [rowActing, setRowActing] = useState<number | null>(null);
  const [asking, setAsking] = useState(false);
  const [discarding, setDiscarding] = useState(false);
  const manual = !status.auto_sync;
  const offline = status.force_offline;
  const discard = useDiscardChange();
  const router = useRouter({ warn: false });

  const onRow = async (entry: OutboxEntry, run: () => Promise<void>) => {
    setRowActing(entry.ID);
    try {
      await run();
    } catch {
      // The reloaded list shows the outcome.
    } finally {
      setRowActing(null);
      await refresh();
    }
  };

  const discardAll = async () => {
    setDiscarding(true);
    await act(() => RevertAll());
    await refresh();
    setDiscarding(false);
    setAsking(false);
  };

  return (
    <div className="space-y-4">
      <QueuedDocumentsPanel />
      {manual && entries.length > 0 && (
        <div className="flex flex-wrap items-center justify-between gap-3 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-4 py-3 text-sm">
          <p>
            <strong>Auto-sync is off.</strong> Review each change and confirm to push it.
          </p>
          <button
            type="button"
            disabled={running || offline}
            onClick={confirmAll}
            className="inline-flex h-8 items-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-xs font-medium text-on-accent hover:bg-accent-hover disabled:opacity-50"
          >
            <Send aria-hidden="true" className="size-3.5" />
            Confirm all
          </button>
        </div>
      )}
      {entries.length === 0 ? (
        <div className="rounded-[var(--radius)] border border-line bg-surface p-8 text-center">
          <p className="font-medium text-fg">Nothing pending</p>
          <p className="mt-1 text-sm text-muted">
            Every local change has been pushed to the server.
          </p>
        </div>
      ) : (
        <>
          <div className="overflow-x-auto rounded-[var(--radius)] border border-line">
            <table className="w-full text-sm">
              <thead className="bg-surface-2 text-left text-xs font-medium text-fg-2">
                <tr>
                  <th className="w-10 px-2 py-2">
                    <span className="sr-only">Details</span>
                  </th>
                  <th className="px-3 py-2">Change</th>
                  <th className="px-3 py-2">Record</th>
                  <th className="px-3 py-2">Module</th>
                  <th className="px-3 py-2">When</th>
                  <th className="px-3 py-2">Actions</th>
                </tr>
              </thead>
              <tbody className="divide-y divide-line">
                {entries.map((entry) => {
                  const data = entryData(entry);
                  const open = expanded === entry.ID;
                  const busy = rowActing === entry.ID;
                  const refused = isRefused(entry);
                  return (
                    <Fragment key={entry.ID}>
                      <tr data-testid="pending-row">
                        <td className="px-2 py-2">
                          <button
                            type="button"
                            title="Details"
                            aria-label="Details"
                            aria-expanded={open}
                            onClick={() => setExpanded(open ? null : entry.ID)}
                            className="rounded p-1 text-muted hover:bg-hover"
                          >
                            {open ? (
                              <ChevronDown aria-hidden="true" className="size-4" />
                            ) : (
                              <ChevronRight aria-hidden="true" className="size-4" />
                            )}
                          </button>
                        </td>
                        <td className="px-3 py-2">
                          <ChangeBadge op={entry.Op} />
                        </td>
                        <td className="px-3 py-2">
                          <div className="text-fg">{recordDisplayName(entry, data)}</div>
                          <div className="font-mono text-xs text-muted">{`${short(entry.EntityID)}…`}</div>
                          {refused && (
                            <div className="mt-1 text-xs text-danger">
                              {`Refused by the server: ${refusedReason(entry)}`}
                            </div>
                          )}
                        </td>
                        <td className="px-3 py-2 font-mono text-xs">{entry.Model}</td>
                        <td className="px-3 py-2 text-xs text-fg-2">
                          {entry.CreatedAt ? agoUnix(entry.CreatedAt) : ''}
                        </td>
                        <td className="px-3 py-2">
                          <div className="flex items-center gap-2">
                            {refused && (
                              <StatusBadge status="refused" tone="danger" label="refused" />
                            )}
                            {entry.HasConflict ? (
                              <StatusBadge status="conflict" tone="danger" label="conflict" />
                            ) : (
                              manual && (
                                <button
                                  type="button"
                                  title="Push this change now"
                                  disabled={busy || offline}
                                  onClick={() =>
                                    void onRow(entry, () =>
                                      ConfirmChange(entry.Model, entry.EntityID),
                                    )
                                  }
                                  className={button}
                                >
                                  {busy ? (
                                    <Loader2 aria-hidden="true" className="size-3.5 animate-spin" />
                                  ) : (
                                    <Send aria-hidden="true" className="size-3.5" />
                                  )}
                                  Confirm
                                </button>
                              )
                            )}
                            {refused && router && entry.Op !== 'delete' && (
                              <button
                                type="button"
                                title="Change this record and save it again"
                                onClick={() =>
                                  void router.navigate({
                                    to: editRoute(entry.Model, entry.EntityID),
                                  })
                                }
                                className={button}
                              >
                                <Pencil aria-hidden="true" className="size-3.5" />
                                Edit
                              </button>
                            )}
                            {refused ? (
                              <button
                                type="button"
                                title="Discard this change and get the server's copy back"
                                disabled={busy}
                                onClick={() =>
                                  void onRow(entry, async () => {
                                    await discard(entry);
                                  })
                                }
                                className={button}
                              >
                                {busy ? (
                                  <Loader2 aria-hidden="true" className="size-3.5 animate-spin" />
                                ) : (
                                  <RotateCcw aria-hidden="true" className="size-3.5" />
                                )}
                                Discard
                              </button>
                            ) : (
                              <button
                                type="button"
                                title="Discard this change"
                                disabled={busy}
                                onClick={() =>
                                  void onRow(entry, async () => {
                                    await discard(entry);
                                  })
                                }
                                className={button}
                              >
                                {busy ? (
                                  <Loader2 aria-hidden="true" className="size-3.5 animate-spin" />
                                ) : (
                                  <RotateCcw aria-hidden="true" className="size-3.5" />
                                )}
                                Revert
                              </button>
                            )}
                          </div>
                        </td>
                      </tr>
                      {open && (
                        <tr>
                          <td />
                          <td colSpan={5} className="px-3 pb-3">
                            <Details entry={entry} rows={detailRows(data)} />
                          </td>
                        </tr>
                      )}
                    </Fragment>
                  );
                })}
              </tbody>
            </table>
          </div>
          {asking ? (
            <div className="flex flex-wrap items-center gap-3 text-sm">
              <span>{`Discard all ${entries.length} pending changes?`}</span>
              <button
                type="button"
                disabled={discarding}
                onClick={() => void discardAll()}
                className="inline-flex h-8 items-center gap-1.5 rounded-[var(--radius)] bg-danger px-3 text-xs font-medium text-white hover:bg-danger/90 disabled:opacity-50"
              >
                {discarding && <Spinner className="size-3.5" />}
                Yes, discard all
              </button>
              <button type="button" className={button} onClick={() => setAsking(false)}>
                Cancel
              </button>
            </div>
          ) : (
            <button type="button" className={button} onClick={() => setAsking(true)}>
              Discard all
            </button>
          )}
        </>
      )}
    </div>
  );
}

function Details({ entry, rows }: { entry: OutboxEntry; rows: [string, string][] }) {
  return (
    <div className="space-y-2 rounded-[var(--radius)] bg-surface-2 p-3">
      {entry.HasConflict && entry.ConflictMsg && (
        <p className="text-xs text-danger">{entry.ConflictMsg}</p>
      )}
      {rows.length === 0 ? (
        <p className="text-xs text-muted">No field data (e.g. a delete).</p>
      ) : (
        <dl className="grid grid-cols-[12rem_1fr] gap-x-4 gap-y-1 text-xs">
          {rows.map(([key, value]) => (
            <Fragment key={key}>
              <dt className="font-mono text-muted">{key}</dt>
              <dd className="break-words text-fg">{value}</dd>
            </Fragment>
          ))}
        </dl>
      )}
    </div>
  );
}

function SettingsTab({
  status,
  running,
  onAutoSync,
}: {
  status: SyncStatus;
  running: boolean;
  onAutoSync: (on: boolean) => void;
}) {
  return (
    <div className="rounded-[var(--radius)] border border-line bg-surface p-4">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h2 className="font-semibold text-fg">Auto-sync when online</h2>
          <p className="mt-1 max-w-2xl text-sm text-fg-2">
            On by default: the moment this device is back online, queued changes push automatically.
            Turn it off to review and confirm each change yourself — your edits stay queued on the{' '}
            <strong>Pending changes</strong> tab until you confirm them (all at once, or one by
            one). Fresh server data still pulls in either way.
          </p>
        </div>
        <Switch
          aria-label="Auto-sync when online"
          checked={status.auto_sync}
          disabled={running}
          onChange={() => onAutoSync(!status.auto_sync)}
        />
      </div>
      <p className="mt-3 flex items-center gap-1.5 text-sm">
        {status.auto_sync ? (
          <>
            <Cloud aria-hidden="true" className="size-4 text-success" />
            Changes push automatically when you reconnect.
          </>
        ) : (
          <>
            <CloudOff aria-hidden="true" className="size-4 text-warning" />
            Manual mode — confirm changes on the Pending tab to push them.
          </>
        )}
      </p>
    </div>
  );
}

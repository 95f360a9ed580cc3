// The pending changes drawer opened from the title bar's sync indicator.
import { AlertTriangle, Pencil, Plus, RefreshCw, Trash2, X } from 'lucide-react';
import { useRouter } from '@tanstack/react-router';
import { useEffect, useRef, useState } from 'react';
import { editRoute, isRefused } from '../../lib/connectivity/refused';
import { RefusedNote } from '../../lib/connectivity/RefusedNote';
import { syncIndicatorState } from '../../lib/connectivity/syncSummary';
import { useSyncStatus } from '../../lib/connectivity/useSyncStatus';
import { QueuedDocumentsPanel } from '../../lib/documents/QueuedDocumentsPanel';
import type { OutboxEntry } from '../../lib/types';
import { changeKind, entryData, recordName, short } from './changes';
import { ConflictDialog } from './ConflictDialog';
import { usePendingChanges, useSyncRun } from './hooks';

export interface PendingChangesDrawerProps {
  tables: string[];
  onClose: () => void;
}

const ICONS = {
  create: { Icon: Plus, tone: 'text-success' },
  update: { Icon: Pencil, tone: 'text-info' },
  delete: { Icon: Trash2, tone: 'text-danger' },
} as const;

export function summaryLine(entries: readonly OutboxEntry[]): string {
  if (entries.length === 0) return 'Nothing to sync';
  const conflicts = entries.filter((e) => e.HasConflict).length;
  const refused = entries.filter(isRefused).length;
  return `${entries.length} in outbox${conflicts > 0 ? `, ${conflicts} in conflict` : ''}${
    refused > 0 ? `, ${refused} refused` : ''
  }`;
}

/** With nothing in the outbox: "Everything is synced" only when the last run says so. */
export function emptyText(state: ReturnType<typeof syncIndicatorState>): string {
  if (state.state === 'synced') return 'No pending changes. Everything is synced.';
  const detail = state.lines.filter((l) => !l.startsWith('Last sync'));
  return ['No pending changes.', ...detail.map((l) => (/[.…]$/.test(l) ? l : `${l}.`))].join(' ');
}

export default function PendingChangesDrawer({ tables, onClose }: PendingChangesDrawerProps) {
  const { entries, refresh } = usePendingChanges();
  const sync = useSyncRun(tables);
  const { status, refresh: refreshStatus } = useSyncStatus();
  const router = useRouter({ warn: false });
  const [resolving, setResolving] = useState<OutboxEntry | null>(null);
  const panel = useRef<HTMLElement>(null);

  // The drawer takes the focus while open and gives it back when it closes.
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    return () => previous?.focus?.();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !resolving) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, resolving]);

  const conflicts = entries.filter((e) => e.HasConflict);
  const refused = entries.filter(isRefused);
  const ready = entries.filter((e) => !e.HasConflict && !isRefused(e));

  const edit = (entry: OutboxEntry) => {
    if (!router) return;
    onClose();
    void router.navigate({ to: editRoute(entry.Model, entry.EntityID) });
  };

  const syncNow = async () => {
    try {
      await sync.run();
    } catch {
      // The reloaded list shows what is still waiting.
    }
    await Promise.all([refresh(), refreshStatus()]);
  };

  return (
    <div className="fixed inset-0 z-50">
      <div className="absolute inset-0 bg-black/40" onClick={onClose} aria-hidden="true" />
      <aside
        ref={panel}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby="pending-changes-title"
        className="absolute inset-y-0 right-0 flex w-[420px] max-w-full flex-col outline-none border-l border-line bg-raised text-fg shadow-2xl"
      >
        <div className="flex items-start justify-between border-b border-line px-4 py-3">
          <div>
            <h2 id="pending-changes-title" className="font-semibold">
              Pending changes
            </h2>
            <p className="text-xs text-muted">{summaryLine(entries)}</p>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="rounded p-1 hover:bg-hover"
          >
            <X aria-hidden="true" className="size-4" />
          </button>
        </div>

        <div className="min-h-0 flex-1 space-y-5 overflow-y-auto p-4">
          <QueuedDocumentsPanel />
          {conflicts.length > 0 && (
            <section aria-labelledby="needs-review">
              <h3 id="needs-review" className="mb-2 text-sm font-semibold text-warning">
                {`Needs review (${conflicts.length})`}
              </h3>
              <ul className="space-y-2">
                {conflicts.map((entry) => (
                  <EntryRow key={entry.ID} entry={entry} onResolve={() => setResolving(entry)} />
                ))}
              </ul>
            </section>
          )}
          {refused.length > 0 && (
            <section aria-labelledby="refused-changes">
              <h3 id="refused-changes" className="mb-2 text-sm font-semibold text-danger">
                {`Refused by the server (${refused.length})`}
              </h3>
              <ul className="space-y-2">
                {refused.map((entry) => (
                  <EntryRow key={entry.ID} entry={entry}>
                    <RefusedNote
                      compact
                      entry={entry}
                      onEdit={router ? () => edit(entry) : undefined}
                      onDiscarded={() => void refresh()}
                    />
                  </EntryRow>
                ))}
              </ul>
            </section>
          )}
          {ready.length > 0 && (
            <section aria-labelledby="ready-to-push">
              <h3 id="ready-to-push" className="mb-2 text-sm font-semibold text-fg">
                {`Ready to push (${ready.length})`}
              </h3>
              <ul className="space-y-2">
                {ready.map((entry) => (
                  <EntryRow key={entry.ID} entry={entry} />
                ))}
              </ul>
            </section>
          )}
          {entries.length === 0 && (
            <p className="text-sm text-muted">{emptyText(syncIndicatorState(status))}</p>
          )}
        </div>

        <div className="flex items-center justify-between gap-2 border-t border-line p-4">
          <button
            type="button"
            onClick={() => void refresh()}
            className="inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] border border-line px-3 text-sm hover:bg-hover"
          >
            Refresh
          </button>
          <button
            type="button"
            disabled={sync.running || entries.length === 0}
            onClick={() => void syncNow()}
            className="inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-sm font-medium text-on-accent hover:bg-accent-hover disabled:opacity-50"
          >
            <RefreshCw
              aria-hidden="true"
              className={`size-4 ${sync.running ? 'animate-spin' : ''}`}
            />
            {sync.running ? 'Syncing...' : 'Sync now'}
          </button>
        </div>
      </aside>
      {resolving && (
        <ConflictDialog
          entry={resolving}
          onClose={() => setResolving(null)}
          onResolved={() => {
            setResolving(null);
            void refresh();
          }}
        />
      )}
    </div>
  );
}

function EntryRow({
  entry,
  onResolve,
  children,
}: {
  entry: OutboxEntry;
  onResolve?: () => void;
  children?: React.ReactNode;
}) {
  const kind = changeKind(entry.Op);
  const { Icon, tone } = ICONS[kind];
  const name = recordName(entryData(entry));
  return (
    <li
      data-testid="outbox-entry"
      className="rounded-[var(--radius)] border border-line bg-surface px-3 py-2"
    >
      <div className="flex items-start gap-2">
        <Icon aria-hidden="true" className={`mt-0.5 size-4 shrink-0 ${tone}`} />
        <div className="min-w-0 flex-1">
          <div className="text-sm">{`${entry.Op} ${entry.Model}`}</div>
          <div className="truncate font-mono text-xs text-muted">
            {short(entry.EntityID)}
            {name ? ` · ${name}` : ''}
          </div>
          {entry.HasConflict && (
            <div className="mt-1 flex items-start gap-1 text-xs text-warning">
              <AlertTriangle aria-hidden="true" className="mt-0.5 size-3 shrink-0" />
              {entry.ConflictMsg || 'Server has a newer version'}
            </div>
          )}
        </div>
        {onResolve && (
          <button
            type="button"
            onClick={onResolve}
            className="rounded-md border border-line px-2 py-1 text-xs hover:bg-hover"
          >
            Resolve
          </button>
        )}
      </div>
      {children && <div className="mt-2">{children}</div>}
    </li>
  );
}

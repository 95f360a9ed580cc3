// The outbox: queued documents, each pending change with its actions, and discarding them all.
import { Send } from 'lucide-react';
import { useState } from 'react';
import { RevertAll } from '../../lib/bridge';
import { QueuedDocumentsPanel } from '../../lib/documents/QueuedDocumentsPanel';
import type { OutboxEntry, SyncStatus } from '../../lib/types';
import { Spinner } from '../../lib/ui/Spinner';
import { PendingRow } from './PendingRow';
import {
  smallButtonClass,
  smallDangerButtonClass,
  smallPrimaryButtonClass,
  type SyncAct,
} from './syncStyles';

export function PendingTab({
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
  act: SyncAct;
  confirmAll: () => void;
}) {
  const [expanded, setExpanded] = useState<number | null>(null);
  const [rowActing, setRowActing] = useState<number | null>(null);
  const manual = !status.auto_sync;
  const offline = status.force_offline;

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
            className={smallPrimaryButtonClass}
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
                {entries.map((entry) => (
                  <PendingRow
                    key={entry.ID}
                    entry={entry}
                    open={expanded === entry.ID}
                    busy={rowActing === entry.ID}
                    manual={manual}
                    offline={offline}
                    onToggle={() => setExpanded(expanded === entry.ID ? null : entry.ID)}
                    onRow={(run) => void onRow(entry, run)}
                  />
                ))}
              </tbody>
            </table>
          </div>
          <DiscardAll
            count={entries.length}
            onDiscard={async () => {
              await act(() => RevertAll());
              await refresh();
            }}
          />
        </>
      )}
    </div>
  );
}

/** "Discard all", asking first. */
function DiscardAll({ count, onDiscard }: { count: number; onDiscard: () => Promise<void> }) {
  const [asking, setAsking] = useState(false);
  const [discarding, setDiscarding] = useState(false);

  const discardAll = async () => {
    setDiscarding(true);
    await onDiscard();
    setDiscarding(false);
    setAsking(false);
  };

  if (!asking) {
    return (
      <button type="button" className={smallButtonClass} onClick={() => setAsking(true)}>
        Discard all
      </button>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-3 text-sm">
      <span>{`Discard all ${count} pending changes?`}</span>
      <button
        type="button"
        disabled={discarding}
        onClick={() => void discardAll()}
        className={smallDangerButtonClass}
      >
        {discarding && <Spinner className="size-3.5" />}
        Yes, discard all
      </button>
      <button type="button" className={smallButtonClass} onClick={() => setAsking(false)}>
        Cancel
      </button>
    </div>
  );
}

// Each synced module with its pending changes and its state.
import type { OutboxEntry, SyncStatus } from '../../lib/types';
import { StatusBadge } from '../../lib/ui/StatusBadge';
import { MODULE_TONES, moduleState } from './syncText';

export function ModulesTab({
  status,
  entries,
}: {
  status: SyncStatus;
  entries: readonly OutboxEntry[];
}) {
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
            const state = moduleState(status, table, mine);
            return (
              <tr key={table}>
                <td className="px-3 py-2 font-mono text-xs">{table}</td>
                <td className="px-3 py-2 tabular">{mine.length}</td>
                <td className="px-3 py-2">
                  <StatusBadge status={state} tone={MODULE_TONES[state]} label={state} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

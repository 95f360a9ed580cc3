// The backups in the folder, newest first, each to save a copy of, restore or delete.
import { Trash2 } from 'lucide-react';
import { Spinner } from '../../lib/ui/Spinner';
import { Card, buttonClass } from '../../lib/ui/form';
import {
  KIND_LABELS,
  backupDate,
  sizeText,
  type BackupEntry,
  type BackupOverview,
  type RowAction,
} from './backupLogic';

export function BackupList({
  overview,
  busyRow,
  canRestore,
  canDelete,
  onAction,
}: {
  overview: BackupOverview;
  /** The name of the backup whose action is running. */
  busyRow: string | null;
  canRestore: boolean;
  canDelete: boolean;
  onAction: (backup: BackupEntry, action: RowAction) => void;
}) {
  const folder = overview.settings.dir || overview.dir;
  return (
    <Card id="backup-list" title={`Backups in ${folder}`}>
      {overview.backups.length === 0 ? (
        <p className="text-sm text-muted">
          No backups yet. Press “Back up now” to make the first one.
        </p>
      ) : (
        <div className="relative overflow-x-auto">
          <table className="w-full text-sm">
            <thead>
              <tr className="border-b border-line text-left text-xs text-muted">
                <th className="py-2 pr-4 font-medium">Taken</th>
                <th className="py-2 pr-4 font-medium">Type</th>
                <th className="py-2 pr-4 text-right font-medium">Size</th>
                <th className="py-2 font-medium">
                  <span className="sr-only">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {overview.backups.map((backup) => {
                const date = backupDate(backup.created_at);
                const anyBusy = busyRow !== null;
                return (
                  <tr key={backup.name} className="border-b border-line-subtle last:border-0">
                    <td className="py-2 pr-4 text-fg" title={backup.name}>
                      {date}
                    </td>
                    <td className="py-2 pr-4 text-fg-2">
                      {KIND_LABELS[backup.kind] ?? backup.kind}
                    </td>
                    <td className="tabular py-2 pr-4 text-right text-fg-2">
                      {sizeText(backup.size)}
                    </td>
                    <td className="py-2">
                      <div className="flex items-center justify-end gap-2">
                        {busyRow === backup.name && <Spinner />}
                        <button
                          type="button"
                          className={buttonClass}
                          disabled={anyBusy}
                          onClick={() => onAction(backup, 'copy')}
                        >
                          Save a copy
                        </button>
                        {canRestore && (
                          <button
                            type="button"
                            className={buttonClass}
                            disabled={anyBusy || overview.restore_staged}
                            onClick={() => onAction(backup, 'restore')}
                          >
                            Restore
                          </button>
                        )}
                        {canDelete && (
                          <button
                            type="button"
                            aria-label={`Delete backup from ${date}`}
                            title={`Delete backup from ${date}`}
                            className="inline-flex size-9 items-center justify-center rounded-[var(--radius)] text-muted hover:bg-danger/10 hover:text-danger disabled:cursor-not-allowed disabled:opacity-50"
                            disabled={anyBusy}
                            onClick={() => onAction(backup, 'delete')}
                          >
                            <Trash2 aria-hidden="true" className="size-4" />
                          </button>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </Card>
  );
}

// The last backup, the schedule and the count kept, each marked fine or needing attention.
import { AlertTriangle, CircleCheck } from 'lucide-react';
import {
  backupDate,
  lastBackupFresh,
  newestBackup,
  scheduleLabel,
  type BackupOverview,
} from './backupLogic';

export function BackupStatusCards({ overview }: { overview: BackupOverview }) {
  const newest = newestBackup(overview.backups);
  return (
    <div className="grid gap-4 sm:grid-cols-3">
      <StatusCard
        label="Last backup"
        value={newest ? backupDate(newest.created_at) : 'None yet'}
        fine={lastBackupFresh(overview.backups)}
      />
      <StatusCard
        label="Schedule"
        value={
          overview.settings.enabled ? scheduleLabel(overview.settings.every_hours) : 'Switched off'
        }
        fine={overview.settings.enabled}
      />
      <StatusCard label="Backups kept" value={`${overview.backups.length} in the folder`} fine />
    </div>
  );
}

function StatusCard({ label, value, fine }: { label: string; value: string; fine: boolean }) {
  return (
    <div
      className="flex items-start justify-between gap-3 rounded-[var(--radius)] border border-line bg-surface p-4"
      data-fine={fine}
      aria-label={label}
      role="group"
    >
      <div className="min-w-0">
        <div className="text-xs font-medium text-muted">{label}</div>
        <div className="mt-1 text-sm font-semibold text-fg">{value}</div>
      </div>
      {fine ? (
        <CircleCheck aria-label="Fine" className="size-5 shrink-0 text-success" />
      ) : (
        <AlertTriangle aria-label="Needs attention" className="size-5 shrink-0 text-warning" />
      )}
    </div>
  );
}

// A supported backup folder: a staged restore, the outcome of the last action, the status
// cards, the settings and the list of backups.
import { usePermissions } from '../../lib/session';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { BackupList } from './BackupList';
import { BackupStatusCards } from './BackupStatusCards';
import { RestoreBanner } from './RestoreBanner';
import { SettingsCard } from './SettingsCard';
import { useBackupActions } from './backupData';
import { scheduleWarning, type BackupOverview } from './backupLogic';

export function BackupDetails({ overview }: { overview: BackupOverview }) {
  const { can } = usePermissions();
  const actions = useBackupActions();
  const warning = scheduleWarning(overview);

  return (
    <div className="grid max-w-5xl gap-6">
      {overview.restore_staged && (
        <RestoreBanner
          cancelling={actions.cancelling}
          onCancel={() => void actions.cancelRestore()}
        />
      )}

      <ErrorNotice error={actions.error} notice={actions.notice} />
      {warning && <ErrorNotice error={warning} />}

      <BackupStatusCards overview={overview} />

      <SettingsCard
        overview={overview}
        backingUp={actions.backingUp}
        onBackUpNow={can('backups.create') ? () => void actions.backUpNow() : undefined}
        canEdit={can('backups.edit')}
        onResult={actions.report}
      />

      <BackupList
        overview={overview}
        busyRow={actions.busyRow}
        canRestore={can('backups.edit')}
        canDelete={can('backups.delete')}
        onAction={(backup, action) => void actions.rowAction(backup, action)}
      />
    </div>
  );
}

// The backup screen: for those who may see backups, the folder's backups and their settings.
import { usePermissions } from '../../lib/session';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { PageHeader } from '../../lib/ui/PageHeader';
import { BackupDetails } from './BackupDetails';
import { backupErrorText, useOverview } from './backupData';

export default function BackupScreen() {
  const { can, isLoading } = usePermissions();
  if (!isLoading && !can('backups.view')) {
    return (
      <>
        <PageHeader title="Backup & restore" description="Copies of your books, kept safe" />
        <p className="rounded-[var(--radius)] border border-line bg-surface p-5 text-sm text-fg-2">
          Backups are managed by the owner. Ask the owner if you need a copy or a restore.
        </p>
      </>
    );
  }
  return (
    <>
      <PageHeader
        title="Backup & restore"
        description="Copies of your books, kept in a folder you choose"
      />
      <BackupPanel />
    </>
  );
}

function BackupPanel() {
  const overview = useOverview();
  if (overview.isLoading) return <p className="text-sm text-muted">Loading…</p>;
  if (overview.isError) return <ErrorNotice error={backupErrorText(overview.error)} />;
  const data = overview.data;
  if (!data) return null;
  if (!data.supported) {
    return (
      <p className="rounded-[var(--radius)] border border-line bg-surface p-5 text-sm text-fg-2">
        File backups are not available for this database. {data.reason}
      </p>
    );
  }
  return <BackupDetails overview={data} />;
}

import { useQuery, useQueryClient } from '@tanstack/react-query';
import axios from 'axios';
import { AlertTriangle, CircleCheck, FolderOpen, Trash2 } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { apiClient, downloadToFile, errorDetails, errorFromBytes, errorText } from '../../lib/api';
import { chooseFolder } from '../../lib/bridge';
import { useConfirm } from '../../lib/confirm';
import { usePermissions } from '../../lib/session';
import { queryKeys } from '../../lib/queryKeys';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { PageHeader } from '../../lib/ui/PageHeader';
import { Spinner } from '../../lib/ui/Spinner';
import {
  DEFAULT_FORM,
  KIND_LABELS,
  backupDate,
  lastBackupFresh,
  newestBackup,
  readOverview,
  scheduleChoices,
  scheduleLabel,
  scheduleWarning,
  sizeText,
  type BackupEntry,
  type BackupOverview,
} from './backupLogic';
import {
  Card,
  LabelledField,
  buttonClass,
  describedBy,
  inputClass,
  primaryButtonClass,
} from '../../lib/ui/form';

const OVERVIEW_POLL_MS = 15_000;

/** The message inside a raw-bytes error answer, else the shared error text. */
export function backupErrorText(failure: unknown): string {
  if (axios.isAxiosError(failure)) {
    const fromBytes = errorFromBytes(failure.response?.data);
    if (fromBytes) return fromBytes;
  }
  return errorText(failure);
}

function useOverview() {
  return useQuery({
    queryKey: queryKeys.localBackups,
    queryFn: async () => readOverview((await apiClient.get('/local-backups')).data?.data),
    refetchInterval: OVERVIEW_POLL_MS,
  });
}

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

type RowAction = { name: string; action: 'copy' | 'restore' | 'delete' };

function BackupDetails({ overview }: { overview: BackupOverview }) {
  const client = useQueryClient();
  const confirm = useConfirm();
  const { can } = usePermissions();
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [rowBusy, setRowBusy] = useState<RowAction | null>(null);
  const [backingUp, setBackingUp] = useState(false);
  const [cancelling, setCancelling] = useState(false);

  const refetch = () => client.invalidateQueries({ queryKey: queryKeys.localBackups });
  const clearBoxes = () => {
    setError(null);
    setNotice(null);
  };

  const warning = scheduleWarning(overview);
  const newest = newestBackup(overview.backups);
  const folder = overview.settings.dir || overview.dir;

  const backUpNow = async () => {
    clearBoxes();
    setBackingUp(true);
    try {
      const answer = await apiClient.post('/local-backups');
      setNotice(`Backup saved: ${String(answer.data?.data?.name ?? '')}`);
    } catch (failure) {
      setError(backupErrorText(failure));
    } finally {
      setBackingUp(false);
      void refetch();
    }
  };

  const cancelRestore = async () => {
    clearBoxes();
    setCancelling(true);
    try {
      await apiClient.delete('/local-backups/restore');
      setNotice('The pending restore was cancelled.');
    } catch (failure) {
      setError(backupErrorText(failure));
    } finally {
      setCancelling(false);
      void refetch();
    }
  };

  const rowAction = async (backup: BackupEntry, action: RowAction['action']) => {
    clearBoxes();
    const date = backupDate(backup.created_at);
    const path = `/local-backups/${encodeURIComponent(backup.name)}`;
    if (action === 'restore') {
      const yes = await confirm({
        title: 'Restore this backup?',
        message: `Your books will be replaced by the backup from ${date}. Everything entered after that time will be gone from the live books. A copy of the current books is saved first, and the restore finishes the next time Corbellane is started.`,
        danger: true,
        confirmLabel: 'Restore',
      });
      if (!yes) return;
    } else if (action === 'delete') {
      const yes = await confirm({
        title: 'Delete this backup?',
        message: `The backup from ${date} will be removed from the folder.`,
        danger: true,
        confirmLabel: 'Delete',
      });
      if (!yes) return;
    }
    setRowBusy({ name: backup.name, action });
    try {
      if (action === 'copy') {
        const saved = await downloadToFile(`${path}/download`, undefined, backup.name);
        if (saved) setNotice(`Saved to ${saved}`);
      } else if (action === 'restore') {
        const answer = await apiClient.post(`${path}/restore`);
        const message = answer.data?.message;
        setNotice(typeof message === 'string' ? message : null);
      } else {
        await apiClient.delete(path);
        setNotice('Backup deleted.');
      }
    } catch (failure) {
      setError(backupErrorText(failure));
    } finally {
      setRowBusy(null);
      void refetch();
    }
  };

  return (
    <div className="grid max-w-5xl gap-6">
      {overview.restore_staged && (
        <div
          role="status"
          className="flex flex-wrap items-center justify-between gap-3 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-4 py-3 text-sm text-fg"
        >
          <span className="flex items-center gap-2">
            <AlertTriangle aria-hidden="true" className="size-4 shrink-0 text-warning" />A restore
            is ready. Close Corbellane and start it again to finish it.
          </span>
          <button
            type="button"
            className={buttonClass}
            disabled={cancelling}
            onClick={() => void cancelRestore()}
          >
            {cancelling && <Spinner />}
            Cancel the restore
          </button>
        </div>
      )}

      <ErrorNotice error={error} notice={notice} />
      {warning && <ErrorNotice error={warning} />}

      <div className="grid gap-4 sm:grid-cols-3">
        <StatusCard
          label="Last backup"
          value={newest ? backupDate(newest.created_at) : 'None yet'}
          fine={lastBackupFresh(overview.backups)}
        />
        <StatusCard
          label="Schedule"
          value={
            overview.settings.enabled
              ? scheduleLabel(overview.settings.every_hours)
              : 'Switched off'
          }
          fine={overview.settings.enabled}
        />
        <StatusCard label="Backups kept" value={`${overview.backups.length} in the folder`} fine />
      </div>

      <SettingsCard
        overview={overview}
        backingUp={backingUp}
        onBackUpNow={can('backups.create') ? () => void backUpNow() : undefined}
        canEdit={can('backups.edit')}
        onResult={(e, n) => {
          setError(e);
          setNotice(n);
        }}
      />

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
                  const busyHere = rowBusy?.name === backup.name;
                  const anyBusy = rowBusy !== null;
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
                          {busyHere && <Spinner />}
                          <button
                            type="button"
                            className={buttonClass}
                            disabled={anyBusy}
                            onClick={() => void rowAction(backup, 'copy')}
                          >
                            Save a copy
                          </button>
                          {can('backups.edit') && (
                            <button
                              type="button"
                              className={buttonClass}
                              disabled={anyBusy || overview.restore_staged}
                              onClick={() => void rowAction(backup, 'restore')}
                            >
                              Restore
                            </button>
                          )}
                          {can('backups.delete') && (
                            <button
                              type="button"
                              aria-label={`Delete backup from ${date}`}
                              title={`Delete backup from ${date}`}
                              className="inline-flex size-9 items-center justify-center rounded-[var(--radius)] text-muted hover:bg-danger/10 hover:text-danger disabled:cursor-not-allowed disabled:opacity-50"
                              disabled={anyBusy}
                              onClick={() => void rowAction(backup, 'delete')}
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

interface FormValues {
  enabled: boolean;
  dir: string;
  every_hours: number;
  keep: string;
}

function formFrom(s: BackupOverview['settings'] | null): FormValues {
  return {
    enabled: s ? s.enabled : DEFAULT_FORM.enabled,
    dir: s ? s.dir : DEFAULT_FORM.dir,
    every_hours: s ? s.every_hours : DEFAULT_FORM.every_hours,
    keep: String(s ? s.keep : DEFAULT_FORM.keep),
  };
}

function SettingsCard({
  overview,
  backingUp,
  onBackUpNow,
  canEdit,
  onResult,
}: {
  overview: BackupOverview;
  backingUp: boolean;
  onBackUpNow?: () => void;
  canEdit: boolean;
  onResult: (error: string | null, notice: string | null) => void;
}) {
  const client = useQueryClient();
  const [form, setForm] = useState<FormValues>(() => formFrom(overview.settings));
  const [problems, setProblems] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);
  const settings = overview.settings;

  // Refilled whenever the stored form values change; a new attempt time or status alone (each
  // scheduled backup) leaves what the user is typing alone.
  const { enabled, dir, every_hours, keep } = settings;
  useEffect(
    () => setForm(formFrom({ ...DEFAULT_FORM, enabled, dir, every_hours, keep })),
    [enabled, dir, every_hours, keep],
  );

  const choose = async () => {
    try {
      const path = await chooseFolder('Choose the backup folder');
      if (path) setForm((f) => ({ ...f, dir: path }));
    } catch (failure) {
      onResult(backupErrorText(failure), null);
    }
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    onResult(null, null);
    setSaving(true);
    try {
      const keep = Number.parseInt(form.keep, 10);
      await apiClient.put('/local-backups/settings', {
        enabled: form.enabled,
        dir: form.dir,
        every_hours: form.every_hours,
        keep: Number.isFinite(keep) ? keep : 0,
      });
      onResult(null, 'Backup settings saved.');
      setProblems({});
    } catch (failure) {
      setProblems(errorDetails(failure));
      onResult(backupErrorText(failure), null);
    } finally {
      setSaving(false);
      void client.invalidateQueries({ queryKey: queryKeys.localBackups });
    }
  };

  return (
    <Card
      id="backup-settings"
      title="Backup settings"
      actions={
        onBackUpNow && (
          <button
            type="button"
            className={primaryButtonClass}
            disabled={backingUp}
            onClick={onBackUpNow}
          >
            {backingUp && <Spinner />}
            Back up now
          </button>
        )
      }
    >
      <form onSubmit={(e) => void save(e)} className="grid gap-4" noValidate>
        <label className="flex items-start gap-2 text-sm text-fg-2">
          <input
            type="checkbox"
            className="mt-0.5 size-4 accent-[var(--accent)]"
            checked={form.enabled}
            onChange={(e) => setForm((f) => ({ ...f, enabled: e.target.checked }))}
          />
          <span>
            <strong className="text-fg">Back up automatically</strong> while Corbellane is running.
            If the computer was off at the scheduled time, the backup is taken when it is next on.
          </span>
        </label>

        <div className="grid gap-4 md:grid-cols-[2fr_1fr_1fr]">
          <LabelledField
            id="backup-dir"
            label="Folder"
            hint={form.dir === '' ? `Default: ${overview.dir}` : undefined}
            problem={problems.dir}
          >
            <div className="flex gap-2">
              <input
                id="backup-dir"
                className={inputClass}
                placeholder={overview.dir}
                value={form.dir}
                aria-invalid={problems.dir ? true : undefined}
                aria-describedby={describedBy(
                  'backup-dir',
                  form.dir === '' ? overview.dir : '',
                  problems.dir,
                )}
                onChange={(e) => setForm((f) => ({ ...f, dir: e.target.value }))}
              />
              <button
                type="button"
                className={buttonClass}
                title="Choose a folder"
                onClick={() => void choose()}
              >
                <FolderOpen aria-hidden="true" className="size-4" />
                Choose…
              </button>
            </div>
          </LabelledField>
          <LabelledField id="backup-every" label="How often">
            <select
              id="backup-every"
              className={inputClass}
              value={form.every_hours}
              onChange={(e) => setForm((f) => ({ ...f, every_hours: Number(e.target.value) }))}
            >
              {scheduleChoices(form.every_hours).map((s) => (
                <option key={s.hours} value={s.hours}>
                  {s.label}
                </option>
              ))}
            </select>
          </LabelledField>
          <LabelledField
            id="backup-keep"
            label="Keep the latest"
            hint="scheduled backups"
            problem={problems.keep}
          >
            <input
              id="backup-keep"
              type="number"
              min={1}
              max={365}
              step={1}
              className={inputClass}
              value={form.keep}
              aria-invalid={problems.keep ? true : undefined}
              aria-describedby={describedBy('backup-keep', true, problems.keep)}
              onChange={(e) => setForm((f) => ({ ...f, keep: e.target.value }))}
            />
          </LabelledField>
        </div>

        <p className="text-xs text-muted">
          Keep the folder on a different disk, or a synced or external drive, so a failed disk does
          not take the books and their backups together. Manual backups and the copy made before a
          restore are never deleted automatically. Database file: {overview.database_file}
        </p>

        {canEdit && (
          <div>
            <button type="submit" className={primaryButtonClass} disabled={saving}>
              {saving && <Spinner />}
              Save settings
            </button>
          </div>
        )}
      </form>
    </Card>
  );
}

// The backup settings form (automatic backups, folder, schedule, count kept) and "Back up now".
import { FolderOpen } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { apiClient, errorDetails } from '../../lib/api';
import { chooseFolder } from '../../lib/bridge';
import { Spinner } from '../../lib/ui/Spinner';
import {
  Card,
  LabelledField,
  buttonClass,
  describedBy,
  inputClass,
  primaryButtonClass,
} from '../../lib/ui/form';
import { backupErrorText, useRefetchOverview } from './backupData';
import {
  formFrom,
  scheduleChoices,
  settingsBody,
  type BackupOverview,
  type SettingsForm,
} from './backupLogic';

export function SettingsCard({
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
  const refetch = useRefetchOverview();
  const [form, setForm] = useState<SettingsForm>(() => formFrom(overview.settings));
  const [problems, setProblems] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);

  // Refilled whenever the stored form values change; a new attempt time or status alone (each
  // scheduled backup) leaves what the user is typing alone.
  const { enabled, dir, every_hours, keep } = overview.settings;
  useEffect(
    () => setForm(formFrom({ enabled, dir, every_hours, keep })),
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
      await apiClient.put('/local-backups/settings', settingsBody(form));
      onResult(null, 'Backup settings saved.');
      setProblems({});
    } catch (failure) {
      setProblems(errorDetails(failure));
      onResult(backupErrorText(failure), null);
    } finally {
      setSaving(false);
      void refetch();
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

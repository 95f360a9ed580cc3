// Pure rules of the backup screen: sizes, dates, schedule names and backup freshness.
import { parseDateValue } from '../../lib/format/dates';

export interface BackupSettings {
  enabled: boolean;
  dir: string;
  every_hours: number;
  keep: number;
  last_status?: string;
  last_attempt_at?: string | null;
  last_error?: string;
}

export interface BackupEntry {
  name: string;
  created_at: string;
  kind: string;
  size: number;
}

export interface BackupOverview {
  supported: boolean;
  reason?: string;
  dir: string;
  database_file: string;
  restore_staged: boolean;
  settings: BackupSettings;
  backups: BackupEntry[];
}

export const SCHEDULES: { hours: number; label: string }[] = [
  { hours: 1, label: 'Every hour' },
  { hours: 6, label: 'Every 6 hours' },
  { hours: 12, label: 'Every 12 hours' },
  { hours: 24, label: 'Every day' },
  { hours: 48, label: 'Every 2 days' },
  { hours: 168, label: 'Every week' },
];

export const KIND_LABELS: Record<string, string> = {
  manual: 'Manual',
  scheduled: 'Scheduled',
  'pre-restore': 'Before a restore',
};

/** Form values before the overview arrives. */
export const DEFAULT_FORM = { enabled: true, dir: '', every_hours: 24, keep: 14 };

/** The settings form as typed: the count kept stays text until it is sent. */
export interface SettingsForm {
  enabled: boolean;
  dir: string;
  every_hours: number;
  keep: string;
}

export function formFrom(s: Pick<BackupSettings, 'enabled' | 'dir' | 'every_hours' | 'keep'>) {
  return { enabled: s.enabled, dir: s.dir, every_hours: s.every_hours, keep: String(s.keep) };
}

/** The settings as sent; a count that is not a number goes as 0, for the server to refuse. */
export function settingsBody(form: SettingsForm) {
  const keep = Number.parseInt(form.keep, 10);
  return {
    enabled: form.enabled,
    dir: form.dir,
    every_hours: form.every_hours,
    keep: Number.isFinite(keep) ? keep : 0,
  };
}

export type RowAction = 'copy' | 'restore' | 'delete';

/** The question asked before a row's action, or null when it needs none. */
export function rowQuestion(action: RowAction, date: string) {
  if (action === 'restore') {
    return {
      title: 'Restore this backup?',
      message: `Your books will be replaced by the backup from ${date}. Everything entered after that time will be gone from the live books. A copy of the current books is saved first, and the restore finishes the next time Corbellane is started.`,
      danger: true,
      confirmLabel: 'Restore',
    };
  }
  if (action === 'delete') {
    return {
      title: 'Delete this backup?',
      message: `The backup from ${date} will be removed from the folder.`,
      danger: true,
      confirmLabel: 'Delete',
    };
  }
  return null;
}

const MEGABYTE = 1_048_576;
export const FRESH_HOURS = 72;

/** Kilobytes without decimals below one megabyte, else megabytes with one decimal. */
export function sizeText(bytes: number): string {
  if (bytes < MEGABYTE) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${(bytes / MEGABYTE).toFixed(1)} MB`;
}

export function scheduleLabel(hours: number): string {
  return SCHEDULES.find((s) => s.hours === hours)?.label ?? `Every ${hours} hours`;
}

/** The schedules offered, with the current value added when it is not one of them. */
export function scheduleChoices(current: number): { hours: number; label: string }[] {
  if (!Number.isFinite(current) || SCHEDULES.some((s) => s.hours === current)) return SCHEDULES;
  return [...SCHEDULES, { hours: current, label: `Every ${current} hours` }];
}

/** Day, short month, year, hour and two-digit minute in the local form; "never" when absent. */
export function backupDate(value: string | null | undefined): string {
  const d = parseDateValue(value);
  if (!d) return 'never';
  return d.toLocaleString(undefined, {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}

/** The newest backup (the list comes newest first). */
export function newestBackup(backups: readonly BackupEntry[]): BackupEntry | null {
  return backups.length > 0 ? backups[0] : null;
}

/** True when a backup exists and is at most 72 hours old. */
export function lastBackupFresh(backups: readonly BackupEntry[], now = Date.now()): boolean {
  const newest = newestBackup(backups);
  const taken = parseDateValue(newest?.created_at);
  if (!taken) return false;
  return now - taken.getTime() <= FRESH_HOURS * 3_600_000;
}

/** The warning shown above the cards, or null. */
export function scheduleWarning(overview: BackupOverview, now = Date.now()): string | null {
  const s = overview.settings;
  if (s.last_status === 'failed') {
    return `The last scheduled backup failed (${backupDate(s.last_attempt_at)}): ${s.last_error ?? ''}`;
  }
  if (s.enabled && !lastBackupFresh(overview.backups, now)) {
    return 'No backup has been taken in the last 3 days. Check that Corbellane is left running at the scheduled time, or back up now.';
  }
  return null;
}

/** The overview with every member checked, so a malformed answer cannot break the screen. */
export function readOverview(data: unknown): BackupOverview | null {
  if (!data || typeof data !== 'object') return null;
  const d = data as Record<string, unknown>;
  const s = (d.settings && typeof d.settings === 'object' ? d.settings : {}) as Record<
    string,
    unknown
  >;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const int = (v: unknown, fallback: number) =>
    typeof v === 'number' && Number.isFinite(v) ? v : fallback;
  const backups = Array.isArray(d.backups) ? d.backups : [];
  return {
    supported: d.supported === true,
    reason: text(d.reason),
    dir: text(d.dir),
    database_file: text(d.database_file),
    restore_staged: d.restore_staged === true,
    settings: {
      enabled: s.enabled === true,
      dir: text(s.dir),
      every_hours: int(s.every_hours, DEFAULT_FORM.every_hours),
      keep: int(s.keep, DEFAULT_FORM.keep),
      last_status: text(s.last_status),
      last_attempt_at: typeof s.last_attempt_at === 'string' ? s.last_attempt_at : null,
      last_error: text(s.last_error),
    },
    backups: backups
      .filter((b): b is Record<string, unknown> => !!b && typeof b === 'object')
      .map((b) => ({
        name: text(b.name),
        created_at: text(b.created_at),
        kind: text(b.kind),
        size: int(b.size, 0),
      }))
      .filter((b) => b.name !== ''),
  };
}

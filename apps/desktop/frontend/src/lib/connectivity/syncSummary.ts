import { elapsedText, parseDateValue } from '../format/dates';
import type { SyncStatus } from '../types';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** Age of the last sync: "never" when absent or unreadable; seconds, minutes or hours. */
export function lastSyncAge(lastSync: string | undefined, now: number = Date.now()): string {
  const d = parseDateValue(lastSync);
  if (!d) return 'never';
  return elapsedText(Math.floor((now - d.getTime()) / 1000), false);
}

export interface SyncIndicatorState {
  waiting: boolean;
  refused: number;
  alarm: boolean;
  lines: string[];
  colour: 'danger' | 'warning' | 'muted';
  icon: 'cloud-off' | 'alert' | 'refresh';
  badge: string | null;
}

/** What the title bar's sync indicator shows for a status. */
export function syncIndicatorState(
  status: SyncStatus,
  now: number = Date.now(),
): SyncIndicatorState {
  const pending = status.pending ?? 0;
  const waiting = pending > 0;
  const refused = status.rejected_docs ?? 0;
  const error = !!status.last_error && status.reachable;
  const alarm = refused > 0 || error;

  const lines: string[] = [];
  lines.push(
    waiting ? `${plural(pending, 'change')} waiting for the server` : 'Everything is synced',
  );
  if (refused > 0) lines.push(`${plural(refused, 'document change')} refused by the server`);
  lines.push(
    status.reachable ? `Last sync ${lastSyncAge(status.last_sync, now)}` : 'Server not reachable',
  );
  if (status.last_error) lines.push(`Last error: ${status.last_error}`);

  const colour = alarm ? 'danger' : waiting ? 'warning' : 'muted';
  const icon = !status.reachable && waiting ? 'cloud-off' : waiting || alarm ? 'alert' : 'refresh';
  const badge = refused > 0 ? `${refused}!` : waiting ? String(pending) : null;
  return { waiting, refused, alarm, lines: lines.filter(Boolean), colour, icon, badge };
}

/** The offline switch's second line. */
export function offlineSwitchDetail(status: SyncStatus, timeOfDay: (s: string) => string): string {
  if (status.pending > 0) return `${plural(status.pending, 'change')} waiting to sync`;
  if (status.last_sync) return `Last synced ${timeOfDay(status.last_sync)}`;
  return 'All changes synced';
}

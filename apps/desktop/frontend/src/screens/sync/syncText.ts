// What the sync screen says about the engine's status, its modules and its tabs.
import { isRefused } from '../../lib/connectivity/refused';
import { neverPulled, syncFacts } from '../../lib/connectivity/syncSummary';
import { elapsedText, parseDateValue } from '../../lib/format/dates';
import type { Tone } from '../../lib/format/status';
import type { OutboxEntry, SyncStatus } from '../../lib/types';

export const TABS = ['Overview', 'Modules', 'Pending changes', 'Settings'] as const;
export type Tab = (typeof TABS)[number];

/** The tab the arrow keys move to (round the ends), or null for any other key. */
export function tabAfterKey(current: Tab, key: string): Tab | null {
  const i = TABS.indexOf(current);
  if (key === 'ArrowRight') return TABS[(i + 1) % TABS.length];
  if (key === 'ArrowLeft') return TABS[(i + TABS.length - 1) % TABS.length];
  return null;
}

/** Age of a time text: whole seconds since then; "never" when absent or unreadable. */
export function ageOfText(value: string | undefined, now: number = Date.now()): string {
  const d = parseDateValue(value);
  if (!d) return 'never';
  return elapsedText(Math.floor((now - d.getTime()) / 1000), true);
}

export function stateText(status: SyncStatus): { text: string; tone: string; offline: boolean } {
  if (status.force_offline) return { text: 'Working offline', tone: 'text-warning', offline: true };
  if (status.reachable) return { text: 'Online', tone: 'text-success', offline: false };
  return { text: 'Server unreachable', tone: 'text-danger', offline: true };
}

/** The pending card's hint: refused changes are named apart, they will not pass by waiting. */
export function pendingHint(status: SyncStatus): string {
  const { refused } = syncFacts(status);
  if (refused > 0) return `${refused} refused by the server`;
  return status.pending === 0 ? 'all synced' : 'waiting to push';
}

export type ModuleState = 'refused' | 'downloading' | 'queued' | 'synced';

export const MODULE_TONES: Record<ModuleState, Tone> = {
  refused: 'danger',
  downloading: 'info',
  queued: 'warning',
  synced: 'success',
};

/**
 * A module's state from its own outbox entries: a refused change outranks a first download,
 * which outranks changes waiting to be pushed.
 */
export function moduleState(
  status: SyncStatus,
  table: string,
  mine: readonly OutboxEntry[],
): ModuleState {
  if (mine.some(isRefused)) return 'refused';
  if (neverPulled(status, table)) return 'downloading';
  return mine.length > 0 ? 'queued' : 'synced';
}

// What the sync status means for the person at the screen. One reading of the status feeds the
// title bar, the drawer and the sync screen, so none of them can claim more than another.
import { elapsedText, parseDateValue, timeOfDay } from '../format/dates';
import type { SyncStatus } from '../types';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const grouped = (n: number) => n.toLocaleString('en-US');

/** Age of the last sync: "never" when absent or unreadable; seconds, minutes or hours. */
export function lastSyncAge(lastSync: string | undefined, now: number = Date.now()): string {
  const d = parseDateValue(lastSync);
  if (!d) return 'never';
  return elapsedText(Math.floor((now - d.getTime()) / 1000), false);
}

const count = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;

/**
 * The facts the screens build on. A host without the newer members (or without an engine)
 * answers only the original ones; those read as nothing refused, nothing failed.
 */
export interface SyncFacts {
  /** Outbox rows refused by the server at their last push. */
  refused: number;
  /** Document commands the server refused. */
  refusedDocs: number;
  /** Changes and commands still on their way: pending minus the refused outbox rows. */
  waiting: number;
  failed: boolean;
  errors: string[];
  signIn: boolean;
  downloading: boolean;
  downloaded: number;
  downloadTotal: number | null;
}

export function syncFacts(status: SyncStatus): SyncFacts {
  const refused = count(status.refused);
  const errors = Array.isArray(status.last_errors)
    ? status.last_errors.filter((e): e is string => typeof e === 'string' && e !== '')
    : [];
  const total = count(status.download_total);
  return {
    refused,
    refusedDocs: count(status.rejected_docs),
    waiting: Math.max(0, count(status.pending) - refused),
    // A pull-only pass reports its failure through last_error alone.
    failed: status.last_run_failed === true || (!!status.last_error && status.reachable),
    errors: errors.length > 0 ? errors : status.last_error ? [status.last_error] : [],
    signIn: status.needs_sign_in === true,
    downloading: Array.isArray(status.never_pulled) && status.never_pulled.length > 0,
    downloaded: count(status.downloaded),
    downloadTotal: total > 0 ? total : null,
  };
}

/** Whether a model still waits for its first complete download into this store. */
export function neverPulled(status: SyncStatus, model: string): boolean {
  return Array.isArray(status.never_pulled) && status.never_pulled.includes(model);
}

export const DOWNLOADING = 'Downloading your books…';

/** What has arrived: "N records so far", or "N of M records" when the server told the total. */
function arrivedText(facts: Pick<SyncFacts, 'downloaded' | 'downloadTotal'>): string {
  const { downloaded, downloadTotal } = facts;
  if (downloadTotal !== null) {
    return `${grouped(Math.min(downloaded, downloadTotal))} of ${grouped(downloadTotal)} records`;
  }
  return `${grouped(downloaded)} ${downloaded === 1 ? 'record' : 'records'} so far`;
}

/** "Downloading your books…" with what has arrived: of the total when the server told it. */
export function downloadText(facts: Pick<SyncFacts, 'downloaded' | 'downloadTotal'>): string {
  return `${DOWNLOADING} ${arrivedText(facts)}`;
}

/** The first download while nothing can arrive: working offline, or the server out of reach. */
export function pausedDownloadText(
  facts: Pick<SyncFacts, 'downloaded' | 'downloadTotal'>,
  workingOffline: boolean,
): string {
  const until = workingOffline ? 'while working offline' : 'until the server can be reached';
  return `Download of your books paused ${until}: ${arrivedText(facts)}`;
}

export type SyncState =
  'sign-in' | 'offline' | 'failing' | 'refused' | 'downloading' | 'waiting' | 'synced' | 'unknown';

export type SyncTone = 'danger' | 'warning' | 'info' | 'success' | 'muted';

const TONE: Record<SyncState, SyncTone> = {
  'sign-in': 'danger',
  offline: 'warning',
  failing: 'danger',
  refused: 'danger',
  downloading: 'info',
  waiting: 'warning',
  synced: 'success',
  unknown: 'muted',
};

/** Short words for each state, for the title bar dot's label. */
export const STATE_HEADLINE: Record<SyncState, string> = {
  'sign-in': 'Sign in again to keep syncing',
  offline: 'Working offline',
  failing: 'Sync is failing',
  refused: 'Changes refused by the server',
  downloading: DOWNLOADING,
  waiting: 'Changes waiting for the server',
  synced: 'Everything is synced',
  unknown: 'Not synced yet',
};

/**
 * The one state shown, the most urgent first. Green ("synced") needs a finished run that did not
 * fail and nothing waiting, refused or still to download.
 */
export function syncState(status: SyncStatus, facts: SyncFacts = syncFacts(status)): SyncState {
  if (facts.signIn) return 'sign-in';
  if (status.force_offline) return 'offline';
  if (facts.failed) return 'failing';
  if (facts.refused + facts.refusedDocs > 0) return 'refused';
  if (facts.downloading) return 'downloading';
  if (facts.waiting > 0) return 'waiting';
  if (status.reachable && parseDateValue(status.last_sync)) return 'synced';
  return 'unknown';
}

export interface Badge {
  text: string;
  tone: 'warning' | 'danger';
  label: string;
}

export interface SyncIndicatorState {
  state: SyncState;
  facts: SyncFacts;
  alarm: boolean;
  lines: string[];
  colour: SyncTone;
  icon: 'cloud-off' | 'alert' | 'download' | 'check' | 'refresh';
  /** Waiting and refused are counted apart: a refusal is not something that will pass by itself. */
  badges: Badge[];
}

// A failing run can name one error per table; the tooltip keeps to the first few.
const SHOWN_ERRORS = 3;

/** What the title bar's sync indicator shows for a status. */
export function syncIndicatorState(
  status: SyncStatus,
  now: number = Date.now(),
): SyncIndicatorState {
  const facts = syncFacts(status);
  const state = syncState(status, facts);
  const refusedAll = facts.refused + facts.refusedDocs;

  const lines: string[] = [];
  if (facts.signIn) lines.push('Sign in again to keep syncing');
  if (status.force_offline) lines.push('Working offline');
  if (facts.downloading) lines.push(downloadText(facts));
  if (facts.waiting > 0) lines.push(`${plural(facts.waiting, 'change')} waiting for the server`);
  if (facts.refused > 0) lines.push(`${plural(facts.refused, 'change')} refused by the server`);
  if (facts.refusedDocs > 0) {
    lines.push(`${plural(facts.refusedDocs, 'document change')} refused by the server`);
  }
  if (state === 'failing') lines.push('The last sync failed');
  if (lines.length === 0) lines.push(STATE_HEADLINE[state]);
  lines.push(
    status.reachable ? `Last sync ${lastSyncAge(status.last_sync, now)}` : 'Server not reachable',
  );
  const next = parseDateValue(status.next_attempt);
  if (next && next.getTime() > now && !status.force_offline) {
    lines.push(`Next try at ${timeOfDay(status.next_attempt as string)}`);
  }
  for (const error of facts.errors.slice(0, SHOWN_ERRORS)) lines.push(`Last error: ${error}`);
  if (facts.errors.length > SHOWN_ERRORS) {
    lines.push(`and ${plural(facts.errors.length - SHOWN_ERRORS, 'more error')}`);
  }

  const badges: Badge[] = [];
  if (facts.waiting > 0) {
    badges.push({
      text: String(facts.waiting),
      tone: 'warning',
      label: `${facts.waiting} waiting`,
    });
  }
  if (refusedAll > 0) {
    badges.push({ text: `${refusedAll}!`, tone: 'danger', label: `${refusedAll} refused` });
  }

  const icon =
    status.force_offline || (state === 'failing' && !status.reachable)
      ? 'cloud-off'
      : TONE[state] === 'danger'
        ? 'alert'
        : state === 'downloading'
          ? 'download'
          : state === 'synced'
            ? 'check'
            : 'refresh';
  return {
    state,
    facts,
    alarm: TONE[state] === 'danger' || refusedAll > 0,
    lines,
    colour: TONE[state],
    icon,
    badges,
  };
}

/** The offline switch's second line. */
export function offlineSwitchDetail(status: SyncStatus, timeOf: (s: string) => string): string {
  const facts = syncFacts(status);
  if (facts.refused > 0) return `${plural(facts.refused, 'change')} refused by the server`;
  if (status.pending > 0) return `${plural(status.pending, 'change')} waiting to sync`;
  if (facts.downloading) return downloadText(facts);
  if (facts.failed) return 'The last sync failed';
  if (status.last_sync) return `Last synced ${timeOf(status.last_sync)}`;
  return 'All changes synced';
}

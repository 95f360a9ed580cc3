import { describe, expect, it } from 'vitest';
import type { OutboxEntry, SyncStatus } from '../../lib/types';
import { ageOfText, moduleState, pendingHint, stateText, tabAfterKey, type Tab } from './syncText';

function status(over: Partial<SyncStatus> = {}): SyncStatus {
  return {
    reachable: true,
    force_offline: false,
    auto_sync: true,
    syncing: false,
    pending: 0,
    refused: 0,
    last_run_failed: false,
    needs_sign_in: false,
    ...over,
  };
}

function entry(over: Partial<OutboxEntry>): OutboxEntry {
  return {
    ID: 1,
    Model: 'contacts',
    EntityID: 'e1',
    Op: 'update',
    Data: null,
    Version: 1,
    CreatedAt: 0,
    HasConflict: false,
    ServerData: null,
    ServerVersion: 0,
    ConflictMsg: '',
    Refused: false,
    RefusedMsg: '',
    ...over,
  };
}

describe('sync screen texts', () => {
  it('moves between tabs with the arrow keys, round the ends', () => {
    const cases: [from: Tab, key: string, to: Tab | null][] = [
      ['Overview', 'ArrowRight', 'Modules'],
      ['Settings', 'ArrowRight', 'Overview'],
      ['Overview', 'ArrowLeft', 'Settings'],
      ['Pending changes', 'ArrowLeft', 'Modules'],
      ['Modules', 'Enter', null],
    ];
    for (const [from, key, to] of cases) expect(tabAfterKey(from, key), `${from} ${key}`).toBe(to);
  });

  it('gives the age of a time text, and "never" without one', () => {
    const now = Date.parse('2026-12-01T12:00:00Z');
    const cases: [value: string | undefined, text: string][] = [
      ['2026-12-01T11:59:30Z', '30s ago'],
      ['2026-12-01T09:00:00Z', '3h ago'],
      ['2026-11-28T12:00:00Z', '3d ago'],
      [undefined, 'never'],
      ['not a time', 'never'],
    ];
    for (const [value, text] of cases) expect(ageOfText(value, now), String(value)).toBe(text);
  });

  it('names the connection state, working offline first', () => {
    const cases: [over: Partial<SyncStatus>, text: string, offline: boolean][] = [
      [{ force_offline: true, reachable: true }, 'Working offline', true],
      [{ reachable: true }, 'Online', false],
      [{ reachable: false }, 'Server unreachable', true],
    ];
    for (const [over, text, offline] of cases) {
      expect(stateText(status(over))).toMatchObject({ text, offline });
    }
  });

  it('hints at pending changes, naming refused ones apart', () => {
    const cases: [over: Partial<SyncStatus>, hint: string][] = [
      [{ pending: 0 }, 'all synced'],
      [{ pending: 4 }, 'waiting to push'],
      [{ pending: 4, refused: 2 }, '2 refused by the server'],
    ];
    for (const [over, hint] of cases) expect(pendingHint(status(over))).toBe(hint);
  });

  it('gives a module the state of its own changes', () => {
    const refused = entry({ Refused: true, RefusedMsg: 'no' });
    const waiting = entry({});
    const downloading = status({ never_pulled: ['contacts'] });
    const cases: [name: string, s: SyncStatus, mine: OutboxEntry[], state: string][] = [
      ['nothing pending', status(), [], 'synced'],
      ['changes waiting', status(), [waiting], 'queued'],
      ['first download', downloading, [waiting], 'downloading'],
      ['refused outranks download', downloading, [refused, waiting], 'refused'],
      ['a conflict is not refused', status(), [{ ...refused, HasConflict: true }], 'queued'],
    ];
    for (const [name, s, mine, state] of cases) {
      expect(moduleState(s, 'contacts', mine), name).toBe(state);
    }
  });
});

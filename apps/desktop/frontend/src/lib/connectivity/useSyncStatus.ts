import { useCallback, useEffect, useRef, useState } from 'react';
import {
  getSyncStatus,
  QUIET_SYNC_STATUS,
  setAutoSync as hostSetAutoSync,
  setOfflineMode,
  syncNow,
} from '../bridge';
import { keepIfSame } from '../sameAnswer';
import type { SyncStatus } from '../types';

export const STATUS_POLL_MS = 4_000;

export const INITIAL_STATUS: SyncStatus = { ...QUIET_SYNC_STATUS };

export interface SyncStatusHook {
  status: SyncStatus;
  busy: boolean;
  setOffline: (on: boolean) => Promise<void>;
  setAutoSync: (on: boolean) => Promise<void>;
  forceSync: () => Promise<void>;
  refresh: () => Promise<void>;
}

/** The host's sync status, polled every 4 s for as long as the component is shown. */
export function useSyncStatus(): SyncStatusHook {
  const [status, setStatus] = useState<SyncStatus>(INITIAL_STATUS);
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const next = await getSyncStatus();
      if (mounted.current && next && typeof next === 'object') {
        setStatus((previous) => keepIfSame(previous, next));
      }
    } catch {
      // A failed poll keeps the last known status.
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = setInterval(() => void refresh(), STATUS_POLL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [refresh]);

  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      if (mounted.current) setBusy(true);
      try {
        await action();
        await refresh();
      } finally {
        if (mounted.current) setBusy(false);
      }
    },
    [refresh],
  );

  const setOffline = useCallback((on: boolean) => run(() => setOfflineMode(on)), [run]);
  const setAutoSync = useCallback((on: boolean) => run(() => hostSetAutoSync(on)), [run]);
  const forceSync = useCallback(() => run(() => syncNow()), [run]);

  return { status, busy, setOffline, setAutoSync, forceSync, refresh };
}

/** Server available: reachable and not switched offline by the user. */
export function serverAvailable(status: SyncStatus): boolean {
  return status.reachable && !status.force_offline;
}

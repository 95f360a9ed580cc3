import { useCallback, useEffect, useRef, useState } from 'react';
import { GetPendingChanges, ResolveConflict, Sync } from '../../lib/bridge';
import { keepIfSame } from '../../lib/sameAnswer';
import type { JsonObject, OutboxEntry, SyncResult } from '../../lib/types';

const message = (failure: unknown) =>
  failure instanceof Error ? failure.message : String(failure ?? '');

/** The outbox entries, loaded on first use and on `refresh()` (or every `pollMs` when given). */
export function usePendingChanges(pollMs?: number) {
  const [entries, setEntries] = useState<OutboxEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const list = await GetPendingChanges();
      if (!mounted.current) return;
      const next = Array.isArray(list) ? list : [];
      setEntries((previous) => keepIfSame(previous, next));
      setError('');
    } catch (failure) {
      if (mounted.current) setError(message(failure));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = pollMs ? setInterval(() => void refresh(), pollMs) : null;
    return () => {
      mounted.current = false;
      if (timer) clearInterval(timer);
    };
  }, [refresh, pollMs]);

  return { entries, loading, error, refresh };
}

/** A sync run over the given tables, keeping its result or failure. */
export function useSyncRun(tables: readonly string[]) {
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<SyncResult | null>(null);
  const [error, setError] = useState('');
  const run = useCallback(async () => {
    setRunning(true);
    try {
      const next = await Sync([...tables]);
      setResult(next);
      setError('');
      return next;
    } catch (failure) {
      setError(message(failure));
      throw failure;
    } finally {
      setRunning(false);
    }
  }, [tables]);
  return { run, running, result, error };
}

export function useResolveConflict() {
  const [resolving, setResolving] = useState(false);
  const resolve = useCallback(
    async (table: string, id: string, merged: JsonObject, serverVersion: number) => {
      setResolving(true);
      try {
        await ResolveConflict(table, id, merged, serverVersion);
      } finally {
        setResolving(false);
      }
    },
    [],
  );
  return { resolve, resolving };
}

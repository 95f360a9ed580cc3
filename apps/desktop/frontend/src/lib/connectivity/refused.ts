// Changes the server refused. A refused change stays in the outbox and is sent again with every
// run (a refusal can pass later, once a record it refers to has arrived), but until then the
// person must see it as refused, with the server's reason, wherever the record is shown.
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { GetPendingChanges, hasDesktop, RevertChange } from '../bridge';
import { useConfirm } from '../confirm';
import type { OutboxEntry } from '../types';

export const OUTBOX_KEY = ['outbox'] as const;
export const OUTBOX_POLL_MS = 4_000;
const NO_ENTRIES: OutboxEntry[] = [];

/** Refused and not in conflict: a conflict has its own review (the conflict dialog). */
export function isRefused(entry: OutboxEntry): boolean {
  return entry.Refused === true && !entry.HasConflict;
}

export function refusedReason(entry: OutboxEntry): string {
  const reason = typeof entry.RefusedMsg === 'string' ? entry.RefusedMsg.trim() : '';
  return reason || 'The server gave no reason.';
}

/** The outbox, shared by every component that marks records; read only inside the desktop window. */
export function useOutbox(): OutboxEntry[] {
  const query = useQuery({
    queryKey: OUTBOX_KEY,
    queryFn: async () => {
      const list = await GetPendingChanges();
      return Array.isArray(list) ? list : NO_ENTRIES;
    },
    refetchInterval: OUTBOX_POLL_MS,
    enabled: hasDesktop(),
  });
  return query.data ?? NO_ENTRIES;
}

/** The refused changes of one model, by record id. */
export function refusedByRecord(
  entries: readonly OutboxEntry[],
  model: string,
): Map<string, OutboxEntry> {
  const out = new Map<string, OutboxEntry>();
  for (const e of entries) if (e.Model === model && isRefused(e)) out.set(e.EntityID, e);
  return out;
}

export function useRefusedChanges(model: string): Map<string, OutboxEntry> {
  const entries = useOutbox();
  return useMemo(() => refusedByRecord(entries, model), [entries, model]);
}

/** Where a record of a model is edited. */
export function editRoute(model: string, id: string): string {
  return `/app/${model}/${encodeURIComponent(id)}/edit`;
}

/** Re-reads the outbox and everything cached for the model, after a change was thrown away. */
export function afterDiscard(client: QueryClient, model: string): Promise<void> {
  return Promise.all([
    client.invalidateQueries({ queryKey: OUTBOX_KEY }),
    client.invalidateQueries({ queryKey: [model] }),
  ]).then(() => undefined);
}

export const DISCARD_TITLE = 'Discard this change?';

export function discardMessage(entry: Pick<OutboxEntry, 'Op'>): string {
  return entry.Op === 'create'
    ? 'The server never accepted this record. Discarding it removes it from this computer.'
    : "Your change is thrown away and the server's copy of this record comes back.";
}

/**
 * Discard with a confirmation: the engine drops the outbox row and brings the server's copy back
 * (or removes a record the server never had). Resolves true when the change was discarded;
 * a failure of the host is passed on.
 */
export function useDiscardChange() {
  const ask = useConfirm();
  const client = useQueryClient();
  return useCallback(
    async (entry: Pick<OutboxEntry, 'Model' | 'EntityID' | 'Op'>): Promise<boolean> => {
      const yes = await ask({
        title: DISCARD_TITLE,
        message: discardMessage(entry),
        confirmLabel: 'Discard',
        danger: true,
      });
      if (!yes) return false;
      try {
        await RevertChange(entry.Model, entry.EntityID);
      } finally {
        await afterDiscard(client, entry.Model);
      }
      return true;
    },
    [ask, client],
  );
}

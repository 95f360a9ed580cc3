// Record operations of one resource on the local store, through the bridge. Lists are cached
// under [model] and re-read every 3 seconds while shown; every change marks [model…] stale.
import {
  useMutation,
  useQuery,
  useQueryClient,
  type QueryClient,
  type UseQueryOptions,
} from '@tanstack/react-query';
import { LocalCreate, LocalDelete, LocalGet, LocalList, LocalUpdate } from '../bridge';
import { SERVER_LISTED_MODELS } from '../models';
import { queryKeys } from '../queryKeys';
import { shareRecordList } from './share';
import type { Row } from './types';

export const LIST_REFRESH_MS = 3_000;

// The server lists of the four documents are cached under the kind alone; their local lists
// (read for the labels of lines and allocations) take a key of their own below it, so neither
// replaces the other's answer, and marking [kind] stale still reaches both.
export const LOCAL_LIST_SEGMENT = 'local-list';

/** The query key of a model's local list. */
export function localListKey(model: string): readonly unknown[] {
  return SERVER_LISTED_MODELS.has(model) ? [model, LOCAL_LIST_SEGMENT] : queryKeys.model(model);
}

/** The query of a model's local list (also for use with useQueries). */
export function localListQuery(model: string) {
  return {
    queryKey: localListKey(model),
    queryFn: () => LocalList(model) as Promise<Row[]>,
    refetchInterval: LIST_REFRESH_MS,
    structuralSharing: shareRecordList,
  } satisfies UseQueryOptions<Row[]>;
}

/** The model's records, most recently changed first; re-read every 3 seconds. */
export function useLocalList(model: string, { enabled = true }: { enabled?: boolean } = {}) {
  return useQuery({ ...localListQuery(model), enabled });
}

/** One record, or null when the local store has none; not read while the id is empty. */
export function useLocalRecord(model: string, id: string) {
  return useQuery({
    queryKey: queryKeys.record(model, id),
    queryFn: async () => ((await LocalGet(model, id)) as Row | null) ?? null,
    enabled: id !== '',
  });
}

// Marks are throttled per model: a burst of changes (an import, a bulk delete) re-reads the list
// a few times a second rather than once per record.
const STALE_GAP_MS = 250;
const staleMarks = new WeakMap<
  QueryClient,
  Map<string, { timer: ReturnType<typeof setTimeout> | null; last: number }>
>();

/** Marks every cached query whose key begins with [model] stale, so shown ones re-read. */
export function markModelStale(client: QueryClient, model: string): void {
  let byModel = staleMarks.get(client);
  if (!byModel) {
    byModel = new Map();
    staleMarks.set(client, byModel);
  }
  let mark = byModel.get(model);
  if (!mark) {
    mark = { timer: null, last: 0 };
    byModel.set(model, mark);
  }
  if (mark.timer) return;
  const state = mark;
  state.timer = setTimeout(
    () => {
      state.timer = null;
      state.last = Date.now();
      void client.invalidateQueries({ queryKey: queryKeys.model(model) });
    },
    Math.max(0, state.last + STALE_GAP_MS - Date.now()),
  );
}

export async function createRecord(client: QueryClient, model: string, fields: Row) {
  // An empty id lets the local store assign one with its version and time stamps.
  await LocalCreate(model, '', fields);
  markModelStale(client, model);
}

export async function updateRecord(client: QueryClient, model: string, id: string, fields: Row) {
  await LocalUpdate(model, id, fields);
  markModelStale(client, model);
}

export async function deleteRecord(client: QueryClient, model: string, id: string) {
  await LocalDelete(model, id);
  markModelStale(client, model);
}

/** Create, update and delete of one model, as mutations (for their pending state). */
export function useRecordActions(model: string) {
  const client = useQueryClient();
  const create = useMutation({
    mutationFn: (fields: Row) => createRecord(client, model, fields),
  });
  const update = useMutation({
    mutationFn: ({ id, fields }: { id: string; fields: Row }) =>
      updateRecord(client, model, id, fields),
  });
  const remove = useMutation({
    mutationFn: (id: string) => deleteRecord(client, model, id),
  });
  return { create, update, remove, client };
}

const BATCH_LIMIT = 8;

/**
 * Runs one task per item, at most a few at a time, so that a bulk delete or an import of
 * thousands of rows does not open thousands of bridge calls at once. Failures are skipped: each
 * row stays or goes on its own, and the 3-second re-read shows the outcome.
 */
export async function runEach<T>(
  items: readonly T[],
  task: (item: T) => Promise<unknown>,
  limit = BATCH_LIMIT,
): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const item = items[next++];
      try {
        await task(item);
      } catch {
        // Nothing is shown for a failed row.
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

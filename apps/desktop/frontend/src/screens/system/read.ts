// Server reads of the administration screens. Each read has its own cache key and interval; a
// failed read gives the screen's fallback value instead of an error.
import { useQuery, type QueryKey } from '@tanstack/react-query';
import { apiClient } from '../../lib/api';
import { fetchAllPages } from '../../lib/paging';

export interface ServerRead<T> {
  key: QueryKey;
  path: string;
  /** Turns the whole answer body into the screen's value; must accept anything. */
  pick: (body: unknown) => T;
  fallback: T;
  intervalMs?: number;
  /** A paged list: read every page, and hand `pick` the first answer holding all the rows. */
  allPages?: boolean;
}

export async function readOrFallback<T>({
  path,
  pick,
  fallback,
  allPages,
}: ServerRead<T>): Promise<T> {
  try {
    if (allPages) {
      const { data, first } = await fetchAllPages(path);
      return pick({ ...first, data });
    }
    const answer = await apiClient.get(path);
    return pick(answer.data);
  } catch {
    return fallback;
  }
}

/** A cached read that never fails: `data` is undefined only while the first read runs. */
export function useServerRead<T>(read: ServerRead<T>) {
  return useQuery({
    queryKey: read.key,
    queryFn: () => readOrFallback(read),
    refetchInterval: read.intervalMs,
  });
}

// ---- Checking what the server sent ----

export type Obj = Record<string, unknown>;

export function isObj(value: unknown): value is Obj {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

export function obj(value: unknown): Obj {
  return isObj(value) ? value : {};
}

/** A finite number, else the fallback (numeric texts are accepted). */
export function num(value: unknown, fallback = 0): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    if (Number.isFinite(n)) return n;
  }
  return fallback;
}

export function optNum(value: unknown): number | undefined {
  const n = num(value, Number.NaN);
  return Number.isNaN(n) ? undefined : n;
}

export function str(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/** The objects of a list; anything else in it is dropped. */
export function objList(value: unknown): Obj[] {
  return Array.isArray(value) ? value.filter(isObj) : [];
}

/** The `data` member of an answer. */
export function dataOf(body: unknown): unknown {
  return obj(body).data;
}

/** The `data` member, or the answer itself when it has none. */
export function dataOrSelf(body: unknown): unknown {
  const b = obj(body);
  return 'data' in b ? b.data : body;
}

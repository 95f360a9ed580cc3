// Reading a whole server list. The server answers lists a page at a time (50 rows unless asked
// for more, at most 1000), so a list read with one request silently ends at its first page.
import { apiClient } from './api';

/** Rows asked for per request: few requests for a big list, small answers for a small one. */
export const SERVER_PAGE_SIZE = 500;

// Far beyond any real list; only a server that never reports its end could reach it.
const MAX_PAGES = 10_000;

export type ListParams = Record<string, string | number | boolean>;

export interface AllPages {
  /** Every row of every page, in the server's order, each id once. */
  data: unknown[];
  /** The first page's answer body (for members such as `unread` beside the list). */
  first: Record<string, unknown>;
}

const asObject = (value: unknown): Record<string, unknown> =>
  value && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};

const positive = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined;

const count = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined;

/**
 * Every row of a paged list. Pages are read in order until one comes back short, the server's
 * `meta.total` is reached, or a page brings nothing new (a server that ignores `page`). A row that
 * moved to the next page while the list was read (a new row at the top) is kept once.
 * A failed page fails the whole read: half a list must not pass for all of it.
 */
export async function fetchAllPages(
  path: string,
  params: ListParams = {},
  pageSize: number = SERVER_PAGE_SIZE,
): Promise<AllPages> {
  const data: unknown[] = [];
  const seen = new Set<string>();
  let first: Record<string, unknown> | null = null;
  for (let page = 1; page <= MAX_PAGES; page++) {
    const answer = await apiClient.get(path, { params: { ...params, page, page_size: pageSize } });
    const body = asObject(answer.data);
    first ??= body;
    const rows = Array.isArray(body.data) ? body.data : [];
    let added = 0;
    for (const row of rows) {
      const id = asObject(row).id;
      if (id !== undefined && id !== null) {
        const key = String(id);
        if (seen.has(key)) continue;
        seen.add(key);
      }
      data.push(row);
      added++;
    }
    const meta = asObject(body.meta);
    // The server may serve fewer rows per page than asked (its own ceiling): its word counts.
    const size = positive(meta.page_size) ?? pageSize;
    const total = count(meta.total);
    if (rows.length < size || added === 0) break;
    if (total !== undefined && page * size >= total) break;
  }
  return { data, first: first ?? {} };
}

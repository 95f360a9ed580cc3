import { http, HttpResponse } from 'msw';
import { describe, expect, it } from 'vitest';
import { API, server, useMockServer } from '../test/server';
import { fetchAllPages } from './paging';

useMockServer();

const rows = (n: number, from = 1) => Array.from({ length: n }, (_, i) => ({ id: `r${from + i}` }));

interface Served {
  requests: { page: number; size: number }[];
}

/** A list endpoint over `all`, answering like the accounting server unless told otherwise. */
function serve(
  all: { id: string }[],
  { ceiling = 1000, ignorePage = false, total = true, failPage = 0, grow = false } = {},
): Served {
  const served: Served = { requests: [] };
  let list = [...all];
  server.use(
    http.get(`${API}/things`, ({ request }) => {
      const q = new URL(request.url).searchParams;
      const page = ignorePage ? 1 : Number(q.get('page') ?? 1);
      const size = Math.min(Number(q.get('page_size') ?? 50), ceiling);
      served.requests.push({ page: Number(q.get('page')), size: Number(q.get('page_size')) });
      if (page === failPage) return HttpResponse.json({ error: 'boom' }, { status: 500 });
      const data = list.slice((page - 1) * size, page * size);
      // A row created while the list is being read lands at the top and pushes the rest down.
      if (grow) list = [{ id: `new${served.requests.length}` }, ...list];
      return HttpResponse.json({
        data,
        meta: total ? { total: list.length, page, page_size: size } : undefined,
      });
    }),
  );
  return served;
}

describe('reading a whole server list', () => {
  it.each([
    ['an empty list', 0, {}, 1],
    ['less than a page', 7, {}, 1],
    ['exactly one page', 500, {}, 1],
    ['several pages', 1203, {}, 3],
    ['a server that serves fewer rows per page than asked', 450, { ceiling: 200 }, 3],
    ['a server that reports no total', 1000, { total: false }, 3],
  ])('%s', async (_name, n, options, requests) => {
    const served = serve(rows(n), options);
    const { data } = await fetchAllPages('/things', { sort: '-created_at' }, 500);
    expect(data).toEqual(rows(n));
    expect(served.requests).toHaveLength(requests);
    expect(served.requests.map((r) => r.page)).toEqual(
      Array.from({ length: requests }, (_, i) => i + 1),
    );
  });

  it('stops when a page brings nothing new, keeping each row once', async () => {
    const served = serve(rows(600), { ignorePage: true, total: false });
    const { data } = await fetchAllPages('/things', {}, 500);
    expect(data).toEqual(rows(500));
    expect(served.requests).toHaveLength(2);
  });

  it('keeps a row once when a new one pushes it onto the next page', async () => {
    serve(rows(700), { grow: true });
    const { data } = await fetchAllPages('/things', {}, 500);
    const ids = data.map((r) => (r as { id: string }).id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toEqual(expect.arrayContaining(rows(700).map((r) => r.id)));
  });

  it('fails as a whole when a later page fails', async () => {
    serve(rows(1200), { failPage: 2 });
    await expect(fetchAllPages('/things', {}, 500)).rejects.toThrow();
  });

  it('hands back the first answer for the members beside the list', async () => {
    server.use(
      http.get(`${API}/things`, () => HttpResponse.json({ data: [{ id: 1 }], unread: 4 })),
    );
    const { data, first } = await fetchAllPages('/things?status=open');
    expect(data).toEqual([{ id: 1 }]);
    expect(first.unread).toBe(4);
  });
});

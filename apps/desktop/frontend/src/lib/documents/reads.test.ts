import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { errorText } from '../api';
import { API, server, useMockServer } from '../../test/server';
import { FakeLocalStore } from '../records/testing';

const host = vi.hoisted(() => ({ desktop: true, store: null as unknown as FakeLocalStore }));
vi.mock('../bridge', async (original) => {
  const { bridgeOverrides } = await import('../records/testing');
  return {
    ...(await original<typeof import('../bridge')>()),
    ...bridgeOverrides(() => host.store),
    hasDesktop: () => host.desktop,
  };
});

const { fetchDocument, fetchDocumentList } = await import('./reads');

useMockServer();

beforeEach(() => {
  host.desktop = true;
  host.store = new FakeLocalStore({
    invoices: [{ id: 'i1', number: 'INV-0001', status: 'posted' }],
    invoice_lines: [
      { id: 'l2', invoice_id: 'i1', position: 2, description: 'Second' },
      { id: 'l1', invoice_id: 'i1', position: 1, description: 'First' },
      { id: 'l3', invoice_id: 'other', position: 1, description: 'Elsewhere' },
    ],
  });
});

describe('document reads', () => {
  it('reads every page of the server list, newest first', async () => {
    const queries: URLSearchParams[] = [];
    const all = Array.from({ length: 403 }, (_, i) => ({
      id: `i${i}`,
      number: `INV-${String(403 - i).padStart(4, '0')}`,
    }));
    server.use(
      http.get(`${API}/invoices`, ({ request }) => {
        const q = new URL(request.url).searchParams;
        queries.push(q);
        // The server's ceiling is below what the client asks: it must keep asking.
        const size = Math.min(Number(q.get('page_size')), 200);
        const page = Number(q.get('page'));
        return HttpResponse.json({
          data: all.slice((page - 1) * size, page * size),
          meta: { total: all.length, page, page_size: size },
        });
      }),
    );
    const list = await fetchDocumentList('invoices');
    expect(list).toHaveLength(403);
    expect(list.some((d) => d.number === 'INV-0010')).toBe(true);
    expect(queries.map((q) => q.get('page'))).toEqual(['1', '2', '3']);
    expect(queries.every((q) => q.get('sort') === '-created_at')).toBe(true);
    expect(host.store.calls).toEqual([]);
  });

  it('an answer without data is an empty list', async () => {
    server.use(http.get(`${API}/bills`, () => HttpResponse.json({})));
    expect(await fetchDocumentList('bills')).toEqual([]);
  });

  it('falls back to the local copies when the server does not answer', async () => {
    server.use(http.get(`${API}/invoices`, () => HttpResponse.error()));
    expect(await fetchDocumentList('invoices')).toEqual([
      { id: 'i1', number: 'INV-0001', status: 'posted' },
    ]);
  });

  it('a refusal is the error, not the local copy', async () => {
    server.use(http.get(`${API}/invoices`, () => HttpResponse.json({}, { status: 500 })));
    const failure = await fetchDocumentList('invoices').catch((e) => e);
    expect(errorText(failure)).toBe('The server refused the request (500)');
    expect(host.store.calls).toEqual([]);
  });

  it('outside the desktop window the silence stays the error', async () => {
    host.desktop = false;
    server.use(http.get(`${API}/invoices`, () => HttpResponse.error()));
    const failure = await fetchDocumentList('invoices').catch((e) => e);
    expect(errorText(failure)).toBe(
      'Cannot reach the server. Saving, posting and voiding need a connection.',
    );
  });

  it('reads one document from the local copy, with its local lines in order', async () => {
    server.use(http.get(`${API}/invoices/i1`, () => HttpResponse.error()));
    const doc = await fetchDocument('invoices', 'i1');
    expect(doc?.number).toBe('INV-0001');
    expect((doc?.items as { description: string }[]).map((l) => l.description)).toEqual([
      'First',
      'Second',
    ]);
  });

  it('reads one document from the server with its data', async () => {
    server.use(
      http.get(`${API}/expenses/e1`, () =>
        HttpResponse.json({ data: { id: 'e1', number: 'EXP-0001' } }),
      ),
    );
    expect(await fetchDocument('expenses', 'e1')).toEqual({ id: 'e1', number: 'EXP-0001' });
  });
});

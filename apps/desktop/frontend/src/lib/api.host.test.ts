// Token renewal inside the desktop host: the host renews (shared with its sync engine), the page
// sends no refresh of its own.
import { http, HttpResponse, delay } from 'msw';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { API, server, useMockServer } from '../test/server';

useMockServer();

type Api = typeof import('./api');

/** A host whose credential store is a map and whose RefreshSession answers as given. */
function fakeHost(refresh: () => Promise<unknown>) {
  const store = new Map<string, string>([
    ['access_token', 'old-access'],
    ['refresh_token', 'old-refresh'],
  ]);
  const app = {
    GetToken: vi.fn(async (key: unknown) => store.get(String(key)) ?? ''),
    SetToken: vi.fn(async (key: unknown, value: unknown) => {
      store.set(String(key), String(value));
    }),
    DeleteToken: vi.fn(async (key: unknown) => {
      store.delete(String(key));
    }),
    RefreshSession: vi.fn(async () => {
      const answer = await refresh();
      store.set('access_token', 'new-access');
      return answer;
    }),
  };
  return { app, store };
}

async function loadApi(app: Record<string, (...args: unknown[]) => Promise<unknown>>) {
  vi.resetModules();
  window.go = { main: { App: app } };
  const mod: Api = await import('./api');
  return mod;
}

afterEach(() => {
  delete window.go;
});

function guardedThings(seenAuth: (string | null)[]) {
  return http.get(`${API}/things/:id`, ({ request }) => {
    seenAuth.push(request.headers.get('authorization'));
    if (request.headers.get('authorization') !== 'Bearer new-access') {
      return HttpResponse.json({ error: { message: 'expired' } }, { status: 401 });
    }
    return HttpResponse.json({ data: { ok: true } });
  });
}

describe('token refresh in the desktop host', () => {
  it('asks the host once for two concurrent 401s and sends no refresh itself', async () => {
    const { app } = fakeHost(async () => {
      await delay(20);
      return { access_token: 'new-access' };
    });
    const api = await loadApi(app);
    const seenAuth: (string | null)[] = [];
    const pageRefresh = vi.fn(() => HttpResponse.json({}, { status: 500 }));
    server.use(guardedThings(seenAuth), http.post(`${API}/auth/refresh`, pageRefresh));

    const [a, b] = await Promise.all([
      api.apiClient.get('/things/1'),
      api.apiClient.get('/things/2'),
    ]);
    expect(a.data.data.ok).toBe(true);
    expect(b.data.data.ok).toBe(true);
    expect(app.RefreshSession).toHaveBeenCalledTimes(1);
    expect(pageRefresh).not.toHaveBeenCalled();
    // The host stored the tokens; the page does not write them again.
    expect(app.SetToken).not.toHaveBeenCalled();
    expect(seenAuth.filter((t) => t === 'Bearer new-access')).toHaveLength(2);
  });

  it.each([
    [
      'the host fails with the server text',
      () => Promise.reject(new Error('Your session has ended.')),
      'Your session has ended.',
    ],
    ['the host answers without a token', () => Promise.resolve({}), 'The server sent no tokens'],
  ])('when %s the request fails with that text and the tokens go', async (_, refresh, text) => {
    const { app, store } = fakeHost(refresh);
    const api = await loadApi(app);
    server.use(guardedThings([]));
    const failure = await api.apiClient.get('/things/1').catch((e: unknown) => e);
    expect(api.errorText(failure)).toBe(text);
    expect(store.has('access_token')).toBe(false);
    expect(store.has('refresh_token')).toBe(false);
  });
});

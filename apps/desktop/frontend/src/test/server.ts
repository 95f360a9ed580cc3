// Shared msw server for tests that talk to the accounting server's API.
import { http, HttpResponse } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, afterEach, beforeAll } from 'vitest';

export const API = 'http://localhost:8080/api/v1';

export const server = setupServer();

export function useMockServer(): void {
  beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
  afterEach(() => server.resetHandlers());
  afterAll(() => server.close());
}

export interface SessionFixture {
  user?: Record<string, unknown>;
  permissions?: string[];
  isSuper?: boolean;
  setupNeeded?: boolean;
  tokenRequired?: boolean;
}

/**
 * Answers for what every signed-in or signed-out page asks on its own. Handlers given to one
 * server.use call are tried in order, so put overrides in a call of their own or before these.
 */
export function baseHandlers({
  user = { first_name: 'Ada', last_name: 'Lovelace', email: 'ada@example.com', role: 'OWNER' },
  permissions = [],
  isSuper = false,
  setupNeeded = false,
  tokenRequired = false,
}: SessionFixture = {}) {
  return [
    http.get(`${API}/health`, () => HttpResponse.json({ status: 'ok' })),
    http.get(`${API}/setup/status`, () =>
      HttpResponse.json({ data: { needed: setupNeeded, token_required: tokenRequired } }),
    ),
    http.get(`${API}/auth/me`, () => HttpResponse.json({ data: user })),
    http.get(`${API}/auth/permissions`, () =>
      HttpResponse.json({ data: { permissions, is_super: isSuper } }),
    ),
    http.post(`${API}/auth/logout`, () => HttpResponse.json({ data: null })),
  ];
}

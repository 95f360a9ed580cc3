// Renders the whole interface at a route, with a memory history and a fresh query cache.
import { createMemoryHistory } from '@tanstack/react-router';
import { render, waitFor } from '@testing-library/react';
import { expect } from 'vitest';
import { App } from '../App';
import { createQueryClient } from '../lib/queryClient';
import { createAppRouter } from '../router/router';
import type { ScreenRegistration } from '../router/routeTable';

export interface RenderAppOptions {
  path: string;
  token?: string;
  registrations?: ScreenRegistration[];
}

export async function renderApp({ path, token, registrations = [] }: RenderAppOptions) {
  if (token) localStorage.setItem('access_token', token);
  const history = createMemoryHistory({ initialEntries: [path] });
  const router = createAppRouter({ history, registrations });
  const queryClient = createQueryClient();
  queryClient.setDefaultOptions({
    queries: { ...queryClient.getDefaultOptions().queries, retry: false },
  });
  const view = render(<App router={router} queryClient={queryClient} />);
  await waitFor(() => expect(router.state.status).toBe('idle'));
  return { ...view, router, queryClient, location: () => router.state.location.pathname };
}

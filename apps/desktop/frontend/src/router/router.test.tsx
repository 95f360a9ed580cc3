import { createMemoryHistory } from '@tanstack/react-router';
import { render, screen, waitFor } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { createQueryClient } from '../lib/queryClient';
import { API, baseHandlers, server, useMockServer } from '../test/server';
import { FIRST_FRAME_ID, firstFrameHtml } from './firstFrameMarkup';
import { createAppRouter } from './router';
import { sendToSetupWhenNeeded, type SetupCheckRouter } from './setupCheck';

useMockServer();

function start(path: string, hasToken: () => Promise<boolean>) {
  document.body.insertAdjacentHTML('afterbegin', firstFrameHtml('corbellane-app'));
  const router = createAppRouter({
    history: createMemoryHistory({ initialEntries: [path] }),
    registrations: [],
    hasToken,
  });
  render(<App router={router} queryClient={createQueryClient()} />);
  return router;
}

const firstFrame = () => document.getElementById(FIRST_FRAME_ID);

describe('start-up', () => {
  it('draws the sign-in page while the setup check waits, then follows its answer', async () => {
    let answer: (needed: boolean) => void = () => undefined;
    const held = new Promise<boolean>((resolve) => (answer = resolve));
    server.use(
      http.get(`${API}/setup/status`, async () =>
        HttpResponse.json({ data: { needed: await held, token_required: false } }),
      ),
      ...baseHandlers({ setupNeeded: true }),
    );
    const router = start('/', async () => false);
    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument();
    expect(router.state.location.pathname).toBe('/auth/login');
    expect(firstFrame()).toBeNull();
    answer(true);
    await waitFor(() => expect(router.state.location.pathname).toBe('/auth/setup'));
  });

  it.each([
    ['without a token', false, '/auth/login'],
    ['with a token', true, '/app'],
  ])('asks the host for the token once %s and lands on %s', async (_, stored, landing) => {
    server.use(...baseHandlers());
    const hasToken = vi.fn(async () => stored);
    const router = start('/', hasToken);
    await waitFor(() => expect(router.state.location.pathname.replace(/\/$/, '')).toBe(landing));
    await waitFor(() => expect(firstFrame()).toBeNull());
    expect(hasToken).toHaveBeenCalledTimes(1);
  });

  it('asks afresh at every later guard', async () => {
    server.use(...baseHandlers());
    const hasToken = vi.fn(async () => false);
    const router = start('/', hasToken);
    await waitFor(() => expect(router.state.location.pathname).toBe('/auth/login'));
    await router.navigate({ to: '/app' });
    await waitFor(() => expect(router.state.location.pathname).toBe('/auth/login'));
    // `/` once, then the signed-in guard and the signed-out guard it sends back to.
    expect(hasToken).toHaveBeenCalledTimes(3);
  });

  it('takes the first frame away on the not-found page too', async () => {
    server.use(...baseHandlers());
    start('/no-such-page', async () => false);
    expect(await screen.findByText('Not Found')).toBeInTheDocument();
    expect(firstFrame()).toBeNull();
  });
});

describe('setup check', () => {
  it.each([
    ['needed, still on the page', true, '#/auth/login', true, true],
    ['not needed', false, '#/auth/login', false, false],
    ['needed, but the user has moved on', true, '#/app', false, false],
  ])('%s', async (_, needed, latest, navigates, moved) => {
    const navigate = vi.fn(async () => undefined);
    const router: SetupCheckRouter = { latestLocation: { href: latest }, navigate };
    expect(await sendToSetupWhenNeeded(router, '#/auth/login', async () => needed)).toBe(moved);
    expect(navigate).toHaveBeenCalledTimes(navigates ? 1 : 0);
  });

  it('stays on the sign-in page when moving to setup fails', async () => {
    const router: SetupCheckRouter = {
      latestLocation: { href: '/auth/login' },
      navigate: async () => Promise.reject(new Error('blocked')),
    };
    expect(await sendToSetupWhenNeeded(router, '/auth/login', async () => true)).toBe(false);
  });
});

describe('first frame', () => {
  it('captions the bar and escapes what it writes', () => {
    const html = firstFrameHtml('a<b & "c"');
    expect(html).toContain(`id="${FIRST_FRAME_ID}"`);
    expect(html).toContain('<span class="font-medium">a&lt;b &amp; &quot;c&quot;</span>');
    expect(html).toContain('>A</span>');
  });
});

import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { API, baseHandlers, server, useMockServer } from '../test/server';
import type { OpenApp } from './start';

// The application itself is stood in for: these tests are about what the start-up draws
// before it, and what it hands over.
const app = vi.hoisted(() => ({
  opened: [] as OpenApp[],
  ready: Promise.resolve(),
}));
vi.mock('./openApp', () => ({
  applicationElement: async (options: OpenApp) => {
    app.opened.push(options);
    await app.ready;
    return <p>the application</p>;
  },
}));

const { start } = await import('./start');
const { startTarget } = await import('./addresses');

useMockServer();

let root: Root | null = null;

async function startAt(hash: string) {
  history.replaceState(null, '', hash === '' ? location.pathname : hash);
  const container = document.body.appendChild(document.createElement('div'));
  root = createRoot(container);
  await act(() => start(root!));
}

beforeEach(() => {
  app.opened = [];
  app.ready = Promise.resolve();
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
});

describe('start address', () => {
  it.each([
    ['', 'index'],
    ['#/', 'index'],
    ['#/auth', 'login'],
    ['#/auth/', 'login'],
    ['#/auth/login', 'login'],
    ['#/auth/login?from=x', 'login'],
    ['#/auth/setup', 'setup'],
    ['#/app', null],
    ['#/app/contacts/', null],
    ['#/authority', null],
    ['#/no-such-page', null],
  ])('%s opens %s', (hash, target) => {
    expect(startTarget(hash)).toBe(target);
  });
});

describe('start-up', () => {
  it.each<[string, string | null, string, OpenApp | null]>([
    ['', null, '#/auth/login', null],
    ['#/auth', null, '#/auth/login', null],
    ['#/auth/login', null, '#/auth/login', null],
    ['#/', 'tok', '#/app', { signedIn: true }],
    ['#/auth/setup', 'tok', '#/app', { signedIn: true }],
    ['#/app/contacts/', null, '#/app/contacts/', {}],
  ])('at "%s" with token %s goes to %s', async (hash, token, address, opened) => {
    server.use(...baseHandlers());
    if (token) localStorage.setItem('access_token', token);
    await startAt(hash);
    if (opened) {
      expect(await screen.findByText('the application')).toBeInTheDocument();
      expect(app.opened).toEqual([opened]);
    } else {
      expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument();
      expect(app.opened).toEqual([]);
    }
    expect(location.hash).toBe(address);
  });

  it('sends a new server from sign-in to setup', async () => {
    server.use(...baseHandlers({ setupNeeded: true }));
    await startAt('#/auth/login');
    expect(await screen.findByText('Step 1 of 4: Company')).toBeInTheDocument();
    expect(location.hash).toBe('#/auth/setup');
  });

  it('draws the setup page for its address and goes back to sign-in when no setup is needed', async () => {
    server.use(...baseHandlers({ setupNeeded: false }));
    await startAt('#/auth/setup');
    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument();
    expect(location.hash).toBe('#/auth/login');
  });

  it('follows an address set from outside to the application', async () => {
    server.use(...baseHandlers());
    await startAt('#/auth/login');
    await screen.findByRole('heading', { name: 'Welcome back' });
    localStorage.setItem('access_token', 'tok');
    await act(async () => {
      location.hash = '#/app/contacts/';
    });
    expect(await screen.findByText('the application')).toBeInTheDocument();
    expect(app.opened).toEqual([{}]);
  });

  it('keeps the sign-in page busy until the application takes over, then hands it the user', async () => {
    const user = { first_name: 'Grace', email: 'grace@example.com' };
    server.use(
      ...baseHandlers(),
      http.post(`${API}/auth/login`, () =>
        HttpResponse.json({
          data: { tokens: { access_token: 'acc', refresh_token: 'ref' }, user },
        }),
      ),
    );
    let release = () => undefined as void;
    app.ready = new Promise<void>((resolve) => (release = resolve));
    await startAt('');
    const person = userEvent.setup();
    await person.type(await screen.findByLabelText('Email'), 'grace@example.com');
    await person.type(screen.getByLabelText('Password'), 'secret-pass');
    await person.click(screen.getByRole('button', { name: 'Sign In' }));
    await waitFor(() => expect(app.opened).toHaveLength(1));
    expect(screen.getByRole('button', { name: /Signing in…/ })).toBeDisabled();
    expect(app.opened[0]).toEqual({
      signedIn: true,
      user,
      holdUntilReady: true,
      address: '#/app',
    });
    expect(localStorage.getItem('access_token')).toBe('acc');
    release();
    expect(await screen.findByText('the application')).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Welcome back' })).toBeNull();
  });
});

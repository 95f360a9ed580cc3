import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { renderApp } from '../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../test/server';
import { isNavItemActive, visibleNavigation } from '../lib/navigation';
import { canWith } from '../lib/permissions';
import { matchesCombo } from '../lib/shortcuts';
import { savePrefs, tileCatalogue } from '../lib/quickAccess';
import { filterEntries, PALETTE_ENTRIES } from './CommandPalette';
import { childPath, resolveRoutes, SIGNED_IN_ROUTES } from '../router/routeTable';

useMockServer();

describe('route guards', () => {
  it.each([
    ['/', undefined, '/auth/login'],
    ['/', 'tok', '/app'],
    ['/app/invoices/', undefined, '/auth/login'],
    ['/app/system/users', undefined, '/auth/login'],
    ['/auth/login', 'tok', '/app'],
    ['/auth/setup', 'tok', '/app'],
    ['/auth', undefined, '/auth/login'],
  ])('%s with token %s lands on %s', async (path, token, landing) => {
    server.use(...baseHandlers());
    const app = await renderApp({ path, token });
    await waitFor(() => expect(app.location().replace(/\/$/, '')).toBe(landing));
  });

  it('sends the sign-in page to setup while the server needs it', async () => {
    server.use(...baseHandlers({ setupNeeded: true }));
    const app = await renderApp({ path: '/auth/login' });
    await waitFor(() => expect(app.location()).toBe('/auth/setup'));
    expect(await screen.findByRole('heading', { name: 'Set up Corbellane' })).toBeInTheDocument();
  });

  it('shows the sign-in page when the setup check fails', async () => {
    server.use(
      http.get(`${API}/setup/status`, () => HttpResponse.error()),
      ...baseHandlers(),
    );
    const app = await renderApp({ path: '/auth/login' });
    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument();
    expect(app.location()).toBe('/auth/login');
  });

  it('shows a coming-soon panel for unbuilt screens and the plain not-found page for unknown ones', async () => {
    server.use(...baseHandlers());
    const app = await renderApp({ path: '/app/reports', token: 'tok' });
    expect(await screen.findByText('This screen is coming soon.')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Reports' })).toBeInTheDocument();
    await app.router.navigate({ to: '/app/no-such-screen' });
    expect(await screen.findByText(/not found/i)).toBeInTheDocument();
  });

  it('lets a registered screen take over its route', async () => {
    server.use(...baseHandlers());
    await renderApp({
      path: '/app/accounts/abc/edit',
      token: 'tok',
      registrations: [
        {
          path: '/app/accounts/$id/edit',
          load: async () => ({ default: () => <p>account editor</p> }),
        },
      ],
    });
    expect(await screen.findByText('account editor')).toBeInTheDocument();
  });
});

describe('route table', () => {
  it('keeps registrations for listed routes in place and adds new ones', () => {
    const load = async () => ({ default: () => null });
    const resolved = resolveRoutes([
      { path: '/app/sync', load },
      { path: '/app/extra', load, title: 'Extra' },
    ]);
    expect(resolved).toHaveLength(SIGNED_IN_ROUTES.length + 1);
    expect(resolved.find((r) => r.path === '/app/sync')?.load).toBe(load);
    expect(resolved.find((r) => r.path === '/app/settings')?.load).toBeNull();
    expect(resolved.at(-1)).toMatchObject({ path: '/app/extra', title: 'Extra' });
  });

  it.each([
    ['/app/', '/'],
    ['/app/accounts/', 'accounts'],
    ['/app/accounts/$id/edit', 'accounts/$id/edit'],
    ['/app/system/', 'system'],
  ])('child path of %s is %s', (path, child) => {
    expect(childPath(path)).toBe(child);
  });
});

describe('navigation', () => {
  const labelsFor = (permissions: string[], isSuper = false) =>
    visibleNavigation((p) => canWith({ permissions, is_super: isSuper }, p)).map((s) => [
      s.title,
      s.items.map((i) => i.label),
    ]);

  it('shows only items the user may see and drops empty sections', () => {
    expect(labelsFor([])).toEqual([
      [null, ['Dashboard']],
      ['Internal', ['Support', 'Notifications']],
      ['Account', ['Sync', 'Software updates']],
    ]);
    const withSystem = labelsFor(['system.view', 'invoices.view']);
    expect(withSystem).toContainEqual(['System', ['System Health', 'Security', 'System Hub']]);
    expect(withSystem).toContainEqual(['Manage', ['Invoices']]);
    expect(labelsFor([], true).flatMap(([, items]) => items)).toHaveLength(26);
  });

  it.each([
    ['/app/system', '/app/system/users', true],
    ['/app/system/users', '/app/system/users', true],
    ['/app', '/app', true],
    ['/app', '/app/', true],
    ['/app', '/app/invoices/', false],
    ['/app/invoices', '/app/invoice_lines/', false],
    ['/app/invoices', '/app/invoices/new', true],
  ])('item %s on %s active: %s', (route, path, active) => {
    expect(isNavItemActive(route, path)).toBe(active);
  });

  it('marks the active item and hides the System section without system.view', async () => {
    server.use(...baseHandlers({ permissions: ['users.view', 'system.view'] }));
    await renderApp({ path: '/app/system/users', token: 'tok' });
    const nav = await screen.findByRole('navigation', { name: 'Main' });
    await waitFor(() =>
      expect(within(nav).getByRole('link', { name: /System Hub/ })).toHaveAttribute(
        'aria-current',
        'page',
      ),
    );
    expect(within(nav).getByRole('link', { name: /^Users$/ })).toHaveAttribute(
      'aria-current',
      'page',
    );
    expect(within(nav).getByRole('link', { name: /Dashboard/ })).not.toHaveAttribute(
      'aria-current',
    );
  });

  it('keeps the collapsed flag across restarts', async () => {
    server.use(...baseHandlers());
    const user = userEvent.setup();
    const first = await renderApp({ path: '/app', token: 'tok' });
    await user.click(await screen.findByRole('button', { name: 'Collapse sidebar' }));
    expect(localStorage.getItem('velk-sidebar-collapsed')).toBe('1');
    first.unmount();
    await renderApp({ path: '/app', token: 'tok' });
    expect(await screen.findByRole('button', { name: 'Expand sidebar' })).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Dashboard' })).toHaveAttribute('title', 'Dashboard');
  });
});

describe('permissions', () => {
  it.each<[string[], boolean, string, boolean]>([
    [['system.*'], false, 'system.view', true],
    [['system.view'], false, 'system.*', true],
    [['invoices.view'], false, 'system.*', false],
    [['invoices.view'], false, 'invoices.view', true],
    [['invoices.view'], false, 'invoices.create', false],
    [[], true, 'anything.at.all', true],
    [['systems.view'], false, 'system.*', false],
    [['*'], false, 'reports.view', true],
    [['system.*'], false, 'systems.view', false],
  ])('%j (super %s) can %s: %s', (held, isSuper, name, expected) => {
    expect(canWith({ permissions: held, is_super: isSuper }, name)).toBe(expected);
  });

  it('grants nothing while loading', () => {
    expect(canWith(undefined, 'invoices.view')).toBe(false);
    expect(canWith(null, 'system.*')).toBe(false);
  });
});

describe('shortcuts', () => {
  const key = (
    k: string,
    mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {},
  ) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
  });
  it.each([
    ['mod+k', key('k', { ctrlKey: true }), true],
    ['mod+k', key('K', { metaKey: true }), true],
    ['mod+k', key('k'), false],
    ['mod+k', key('k', { ctrlKey: true, shiftKey: true }), false],
    ['mod+shift+p', key('P', { ctrlKey: true, shiftKey: true }), true],
    ['alt+x', key('x', { altKey: true }), true],
    ['mod+Enter', key('Enter', { metaKey: true }), true],
  ])('%s against %j: %s', (combo, event, expected) => {
    expect(matchesCombo(combo, event)).toBe(expected);
  });
});

describe('command palette', () => {
  it('filters by label ignoring case', () => {
    expect(filterEntries(PALETTE_ENTRIES, 'log').map((e) => e.label)).toEqual(['Log out']);
    expect(filterEntries(PALETTE_ENTRIES, 'SET').map((e) => e.label)).toEqual(['Settings']);
    expect(filterEntries(PALETTE_ENTRIES, '')).toHaveLength(4);
  });

  it('opens with Ctrl+K and Command+K, runs entries by keyboard, closes on Escape', async () => {
    server.use(...baseHandlers());
    const user = userEvent.setup();
    const app = await renderApp({ path: '/app', token: 'tok' });
    await screen.findByRole('button', { name: /Search or jump to/ });

    await user.keyboard('{Control>}k{/Control}');
    const input = await screen.findByRole('combobox', { name: 'Command' });
    expect(input).toHaveFocus();
    expect(input).toHaveAttribute('placeholder', 'Type a command or search...');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('combobox')).not.toBeInTheDocument();

    await user.keyboard('{Meta>}k{/Meta}');
    await screen.findByRole('combobox', { name: 'Command' });
    const options = screen.getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual([
      'DashboardG D',
      'ProfileG P',
      'SettingsCtrl+,',
      'Log outCtrl+L',
    ]);
    expect(options[0]).toHaveAttribute('aria-selected', 'true');
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}{ArrowUp}');
    expect(screen.getAllByRole('option')[2]).toHaveAttribute('aria-selected', 'true');
    await user.keyboard('{Enter}');
    await waitFor(() => expect(app.location()).toBe('/app/settings'));
    expect(screen.queryByRole('combobox')).not.toBeInTheDocument();
  });

  it('says when nothing matches', async () => {
    server.use(...baseHandlers());
    const user = userEvent.setup();
    await renderApp({ path: '/app', token: 'tok' });
    await user.click(await screen.findByRole('button', { name: /Search or jump to/ }));
    await user.keyboard('zzz');
    expect(screen.getByText('No results for "zzz"')).toBeInTheDocument();
  });

  it('signs out from the palette even when the server cannot be told', async () => {
    server.use(
      http.post(`${API}/auth/logout`, () => HttpResponse.error()),
      ...baseHandlers(),
    );
    localStorage.setItem('refresh_token', 'r');
    const user = userEvent.setup();
    const app = await renderApp({ path: '/app', token: 'tok' });
    await user.click(await screen.findByRole('button', { name: /Search or jump to/ }));
    await user.keyboard('log{Enter}');
    await waitFor(() => expect(app.location()).toBe('/auth/login'));
    expect(localStorage.getItem('access_token')).toBeNull();
    expect(localStorage.getItem('refresh_token')).toBeNull();
  });
});

describe('account menu', () => {
  it('shows the user and leads to profile and settings', async () => {
    server.use(...baseHandlers());
    const user = userEvent.setup();
    const app = await renderApp({ path: '/app', token: 'tok' });
    const sidebar = await screen.findByRole('complementary', { name: 'Sidebar' });
    await within(sidebar).findByText('Ada Lovelace');
    await user.click(within(sidebar).getByRole('button', { name: /Ada Lovelace/ }));
    const menu = screen.getByRole('menu', { name: 'Account' });
    await user.click(within(menu).getByRole('menuitem', { name: 'Profile' }));
    await waitFor(() => expect(app.location()).toBe('/app/profile'));
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
  });
});

describe('quick access button', () => {
  it('opens the tiles, follows stored changes and goes to a tile', async () => {
    server.use(...baseHandlers());
    const user = userEvent.setup();
    const app = await renderApp({ path: '/app', token: 'tok' });
    const button = await screen.findByRole('button', { name: 'Quick access' });
    expect(button).toHaveAttribute('data-position', 'bottom-right');
    act(() => savePrefs({ position: 'bottom-center', hidden: [], custom: [] }));
    expect(button).toHaveAttribute('data-position', 'bottom-center');

    await user.click(button);
    const dialog = screen.getByRole('dialog', { name: 'Quick access' });
    expect(
      within(dialog).getByText('Jump to a page or start a new record, one click away.'),
    ).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: 'Quick access' })).not.toBeInTheDocument();

    await user.click(button);
    await user.click(
      within(screen.getByRole('dialog')).getByRole('button', { name: /New Company/ }),
    );
    await waitFor(() => expect(app.location()).toBe('/app/companies/new'));
    expect(screen.queryByRole('dialog', { name: 'Quick access' })).not.toBeInTheDocument();
  });

  it('redirects new-record tiles of screens without a new page', async () => {
    server.use(...baseHandlers());
    const app = await renderApp({ path: '/app/system/users/new', token: 'tok' });
    await waitFor(() => expect(app.location()).toBe('/app/system/users'));
  });

  it('says so when every tile is removed', async () => {
    server.use(...baseHandlers());
    const user = userEvent.setup();
    savePrefs({ position: 'bottom-left', hidden: tileCatalogue().map((t) => t.key), custom: [] });
    await renderApp({ path: '/app', token: 'tok' });
    await user.click(await screen.findByRole('button', { name: 'Quick access' }));
    expect(
      screen.getByText('No tiles. Add some in Settings → Quick access menu.'),
    ).toBeInTheDocument();
  });
});

describe('page header', () => {
  it('refreshes every query, toggles the theme and links to notifications', async () => {
    server.use(...baseHandlers());
    const user = userEvent.setup();
    const app = await renderApp({ path: '/app/settings', token: 'tok' });
    await screen.findByRole('heading', { name: 'Settings' });
    const invalidate = vi.spyOn(app.queryClient, 'invalidateQueries');
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(invalidate).toHaveBeenCalledWith();
    await user.click(screen.getByRole('button', { name: 'Toggle theme' }));
    expect(document.documentElement).toHaveClass('dark');
    expect(localStorage.getItem('velk-theme')).toBe('dark');
    await user.click(within(screen.getByRole('main')).getByRole('link', { name: 'Notifications' }));
    await waitFor(() => expect(app.location()).toBe('/app/system/notifications'));
  });
});

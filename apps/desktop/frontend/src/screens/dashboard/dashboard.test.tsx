import { configure, screen, waitFor, within } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../../shell/AppLayout'; // compiled up front: the first route opens in time
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import type { SyncStatus } from '../../lib/types';
import {
  addressText,
  dailyCounts,
  greetingTitle,
  severitySlices,
  type ActivityEvent,
} from './dashboardData';
import './Dashboard'; // compiled up front, so the lazy route opens in time
import './Charts';
import { routes } from './routes';

// Whole-app renders can be slow on a busy machine.
configure({ asyncUtilTimeout: 5_000 });

const status = vi.hoisted(() => ({
  current: { reachable: true, force_offline: false, auto_sync: true, syncing: false, pending: 0 },
}));
vi.mock('../../lib/bridge', async (original) => ({
  ...(await original<typeof import('../../lib/bridge')>()),
  getSyncStatus: async () => status.current as SyncStatus,
}));

useMockServer();

afterEach(() => {
  vi.useRealTimers();
  status.current = {
    reachable: true,
    force_offline: false,
    auto_sync: true,
    syncing: false,
    pending: 0,
  };
});

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h);
const event = (created: Date, extra: Partial<ActivityEvent> = {}): ActivityEvent => ({
  id: String(created.getTime()),
  severity: 'info',
  summary: 'Signed in',
  action: 'auth.login',
  created_at: created.toISOString(),
  ...extra,
});

describe('dashboard rules', () => {
  it.each([
    [at(2025, 0, 1, 8), 'Ada', 'Good morning, Ada'],
    [at(2025, 0, 1, 11), 'Ada', 'Good morning, Ada'],
    [at(2025, 0, 1, 12), 'Ada', 'Good afternoon, Ada'],
    [at(2025, 0, 1, 16), '', 'Good afternoon, there'],
    [at(2025, 0, 1, 17), undefined, 'Good evening, there'],
    [at(2025, 0, 1, 20), '', 'Good evening, there'],
  ])('at %s greets %j as %j', (now, name, title) => {
    expect(greetingTitle(name, now)).toBe(title);
  });

  it('counts events per local day from six days ago to today', () => {
    const now = at(2025, 2, 12, 9); // a Wednesday
    const points = dailyCounts(
      [
        event(at(2025, 2, 12, 0)),
        event(at(2025, 2, 12, 8)),
        event(at(2025, 2, 6, 0)),
        event(at(2025, 2, 5, 23)), // seven days ago: outside
        event(at(2025, 2, 13, 1)), // tomorrow: outside
        event(at(2025, 2, 9), { created_at: 'garbage' }),
      ],
      now,
      'en-US',
    );
    expect(points).toEqual([
      { day: 'Thu', count: 1 },
      { day: 'Fri', count: 0 },
      { day: 'Sat', count: 0 },
      { day: 'Sun', count: 0 },
      { day: 'Mon', count: 0 },
      { day: 'Tue', count: 0 },
      { day: 'Wed', count: 2 },
    ]);
  });

  it('leaves empty slices out and shows one Info slice when nothing happened', () => {
    expect(severitySlices({ info: 5, warn: 0, critical: 2, total: 7 }, '#123')).toEqual([
      { name: 'Info', value: 5, colour: '#123' },
      { name: 'Critical', value: 2, colour: '#DC2626' },
    ]);
    for (const stats of [null, { info: 0, warn: 0, critical: 0, total: 0 }]) {
      expect(severitySlices(stats, '#123')).toEqual([{ name: 'Info', value: 1, colour: '#123' }]);
    }
  });

  it.each([
    ['127.0.0.1', 'localhost'],
    ['::1', 'localhost'],
    ['10.0.0.7', '10.0.0.7'],
  ])('shows %s as %s', (ip, text) => {
    expect(addressText(ip)).toBe(text);
  });
});

function serverFigures() {
  const now = Date.now();
  return [
    http.get(`${API}/users`, ({ request }) => {
      expect(new URL(request.url).searchParams.get('page_size')).toBe('1');
      return HttpResponse.json({ data: [{}], meta: { total: 12, page: 1, page_size: 1 } });
    }),
    http.get(`${API}/user-activity/stats`, () =>
      HttpResponse.json({ data: { info: 9, warn: 2, critical: 3, total: 14 } }),
    ),
    http.get(`${API}/notifications`, () => HttpResponse.json({ data: [], unread: 4 })),
    http.get(`${API}/user-activity`, ({ request }) => {
      expect(new URL(request.url).searchParams.get('page_size')).toBe('8');
      return HttpResponse.json({
        data: [
          {
            id: 'e1',
            severity: 'critical',
            summary: 'Refresh token reused',
            action: 'auth.token_reuse',
            ip_address: '127.0.0.1',
            created_at: new Date(now - 120_000).toISOString(),
          },
          {
            id: 'e2',
            severity: 'info',
            summary: 'Invoice INV-0001 posted',
            action: 'invoices.post',
            created_at: new Date(now - 3 * 3_600_000).toISOString(),
          },
        ],
      });
    }),
  ];
}

const card = (label: string) => screen.getByTestId(`card-${label}`);

describe('dashboard screen', { timeout: 30_000 }, () => {
  it('shows the server figures, the sync state, recent events and the quick-access tiles', async () => {
    server.use(
      ...serverFigures(),
      ...baseHandlers({ permissions: ['contacts.view', 'items.view'] }),
    );
    await renderApp({ path: '/app/', token: 'tok', registrations: routes });
    expect(
      await screen.findByRole('heading', { name: /^Good (morning|afternoon|evening), Ada$/ }),
    ).toBeInTheDocument();
    expect(
      screen.getByText("Here's a snapshot of what's happening across your app right now."),
    ).toBeInTheDocument();

    await waitFor(() => expect(card('Users')).toHaveTextContent('12'));
    expect(card('Users')).toHaveAttribute('href', expect.stringMatching(/\/app\/system\/users$/));
    expect(card('Events (24h)')).toHaveTextContent('14');
    expect(within(card('Events (24h)')).getByText('3 critical')).toHaveClass('text-danger');
    await waitFor(() => expect(card('Notifications')).toHaveTextContent('4'));
    expect(within(card('Notifications')).getByText('unread')).toHaveClass('text-muted');
    expect(card('Sync status')).toHaveTextContent('Online');
    expect(within(card('Sync status')).getByText('all synced')).toBeInTheDocument();
    expect(card('Sync status')).toHaveAttribute('href', expect.stringMatching(/\/app\/sync$/));

    const legend = await screen.findByRole('list', { name: 'Severity legend' });
    expect(
      within(legend)
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['Info9', 'Warn2', 'Critical3']);

    const recent = screen.getByRole('region', { name: 'Recent activity' });
    expect(within(recent).getByText('Latest 8 events across the platform')).toBeInTheDocument();
    await within(recent).findByText('Refresh token reused');
    expect(within(recent).getByText('localhost')).toHaveAttribute('title', '127.0.0.1');
    expect(within(recent).getByText('2m ago')).toBeInTheDocument();
    expect(within(recent).getByText('3h ago')).toBeInTheDocument();

    const tiles = within(screen.getByRole('region', { name: 'Quick access' })).getAllByRole('link');
    expect(tiles.map((t) => t.textContent)).toEqual([
      'ContactsManage contacts',
      'ItemsManage items',
      'Sync centerOffline status & pending changes',
    ]);
    expect(tiles[2]).toHaveAttribute('href', expect.stringMatching(/\/app\/sync$/));
  });

  it.each<[string, Partial<SyncStatus>, string, string]>([
    ['a failed run', { last_run_failed: true, pending: 2 }, 'Sync is failing', 'text-danger'],
    ['a spent session', { needs_sign_in: true }, 'Sign in again to keep syncing', 'text-danger'],
    [
      'a refused change',
      { refused: 1, pending: 1 },
      'Changes refused by the server',
      'text-danger',
    ],
    ['a first download', { never_pulled: ['contacts'] }, 'Downloading your books…', 'text-muted'],
  ])('never says "all synced" after %s', async (_, extra, line, tone) => {
    status.current = { ...status.current, ...extra };
    server.use(...serverFigures(), ...baseHandlers());
    await renderApp({ path: '/app/', token: 'tok', registrations: routes });
    await waitFor(() => expect(within(card('Sync status')).getByText(line)).toHaveClass(tone));
    expect(within(card('Sync status')).queryByText('all synced')).toBeNull();
  });

  it('shows zeros and no activity, without a message, when the server cannot be reached', async () => {
    status.current = { ...status.current, pending: 3 };
    server.use(
      http.get(`${API}/users`, () => HttpResponse.error()),
      http.get(`${API}/user-activity/stats`, () => HttpResponse.error()),
      http.get(`${API}/notifications`, () => HttpResponse.json({}, { status: 500 })),
      http.get(`${API}/user-activity`, () => HttpResponse.error()),
      ...baseHandlers({ user: { first_name: '' } }),
    );
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 5, 1, 20, 0));
    await renderApp({ path: '/app/', token: 'tok', registrations: routes });
    expect(await screen.findByRole('heading', { name: 'Good evening, there' })).toBeInTheDocument();
    const recent = screen.getByRole('region', { name: 'Recent activity' });
    expect(await within(recent).findByText('No activity yet.')).toBeInTheDocument();
    expect(card('Users')).toHaveTextContent('0');
    expect(card('Events (24h)')).toHaveTextContent('0');
    expect(within(card('Events (24h)')).getByText('All clear')).toHaveClass('text-success');
    expect(within(card('Notifications')).getByText("you're caught up")).toBeInTheDocument();
    // Unreachable server figures alone do not make the program offline.
    await waitFor(() =>
      expect(within(card('Sync status')).getByText('3 pending')).toHaveClass('text-danger'),
    );
    expect(card('Sync status')).toHaveTextContent('Online');
    const legend = await screen.findByRole('list', { name: 'Severity legend' });
    expect(legend).toHaveTextContent('Info1');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('region', { name: 'Quick access' })).toBeNull();
  });

  it('reads "Offline" when the sync status says so', async () => {
    status.current = { ...status.current, force_offline: true };
    server.use(...serverFigures(), ...baseHandlers());
    await renderApp({ path: '/app/', token: 'tok', registrations: routes });
    await waitFor(() => expect(card('Sync status')).toHaveTextContent('Offline'));
  });
});

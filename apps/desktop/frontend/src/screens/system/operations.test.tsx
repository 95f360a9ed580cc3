import { act, configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse, type RequestHandler } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer, type SessionFixture } from '../../test/server';
import { routes } from './routes';

useMockServer();
// Screens load lazily; on a busy machine the first render of a file takes a while.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

async function show(path: string, handlers: RequestHandler[] = [], session?: SessionFixture) {
  server.use(...handlers, ...baseHandlers(session));
  return renderApp({ path, token: 'tok', registrations: routes });
}

const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();

/** The stat card of a label, with its value and line. */
function card(label: string) {
  return screen.getByRole('group', { name: label });
}

describe('system hub', () => {
  it('links the eleven screens in order', async () => {
    await show('/app/system/');
    const hub = await screen.findByRole('navigation', { name: 'System' });
    const links = within(hub).getAllByRole('link');
    expect(links.map((l) => l.getAttribute('href'))).toEqual([
      '/app/system/health',
      '/app/system/performance',
      '/app/system/security',
      '/app/system/files',
      '/app/system/jobs',
      '/app/system/cron',
      '/app/system/activity',
      '/app/system/support',
      '/app/system/notifications',
      '/app/system/users',
      '/app/system/dashboard-settings',
    ]);
    expect(links[4]).toHaveTextContent('Background JobsAsync queue — email, images, cleanup');
    expect(screen.getByRole('heading', { name: 'System' })).toBeInTheDocument();
    expect(screen.getByText('Operate, observe and administer your app.')).toBeInTheDocument();
  });
});

describe('activity', () => {
  const events = [
    { id: 'e1', severity: 'info', summary: 'Ada signed in', action: 'auth.login', ip_address: '127.0.0.1', user_id: 'u1', created_at: minutesAgo(2) },
    { id: 'e2', severity: 'warn', summary: 'Sign-in refused', action: 'auth.failed', ip_address: '10.1.2.3', user_id: 'u2', created_at: minutesAgo(90) },
    { id: 'e3', severity: 'critical', summary: 'Refresh token reused', action: 'auth.reuse', user_id: 'u1', created_at: minutesAgo(5) },
  ]; // prettier-ignore

  const handlers = (feed: unknown[]) => [
    http.get(`${API}/user-activity/stats`, () =>
      HttpResponse.json({ data: { info: 1, warn: 4, critical: 2, total: 7 } }),
    ),
    http.get(`${API}/user-activity`, ({ request }) => {
      // Served in pages, as the server does: the screen must read them all.
      const q = new URL(request.url).searchParams;
      const size = Math.min(Number(q.get('page_size')), 250);
      const page = Number(q.get('page'));
      return HttpResponse.json({
        data: feed.slice((page - 1) * size, page * size),
        meta: { total: feed.length, page, page_size: size },
      });
    }),
  ];

  it('reads the whole log: search finds an old event and the rows are drawn a step at a time', async () => {
    const user = userEvent.setup();
    const many = Array.from({ length: 620 }, (_, i) => ({
      id: `n${i}`,
      severity: 'info',
      summary: `Event number ${i}`,
      action: 'records.update',
      user_id: 'u1',
      created_at: minutesAgo(i),
    }));
    await show('/app/system/activity', handlers(many));
    const panel = await screen.findByRole('region', { name: 'Recent events' });
    expect(await within(panel).findByText('620 events')).toBeInTheDocument();
    expect(within(panel).getAllByRole('listitem')).toHaveLength(100);
    await user.click(within(panel).getByRole('button', { name: 'Show more (520 more)' }));
    expect(within(panel).getAllByRole('listitem')).toHaveLength(200);
    await user.type(screen.getByPlaceholderText('Search…'), 'number 611');
    await waitFor(() => expect(within(panel).getByText('1 event')).toBeInTheDocument());
    expect(within(panel).getByText('Event number 611')).toBeInTheDocument();
  });

  it('shows the statistics, the feed and its filters', async () => {
    const user = userEvent.setup();
    await show('/app/system/activity', handlers(events));
    const panel = await screen.findByRole('region', { name: 'Recent events' });
    await within(panel).findByText('Ada signed in');
    expect(within(card('Events')).getByText('7')).toBeInTheDocument();
    expect(within(card('Flagged')).getByText('6')).toBeInTheDocument();
    expect(within(card('Critical')).getByText('2')).toBeInTheDocument();
    expect(within(card('Active users')).getByText('2')).toBeInTheDocument();
    expect(within(panel).getByText('3 events')).toBeInTheDocument();
    const local = within(panel).getByText('localhost');
    expect(local).toHaveAttribute('title', '127.0.0.1');
    expect(within(panel).getByText('2h ago')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Flagged' }));
    expect(within(panel).queryByText('Ada signed in')).not.toBeInTheDocument();
    expect(within(panel).getByText('2 events')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Critical' }));
    expect(within(panel).getByText('1 event')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'All' }));
    await user.type(screen.getByPlaceholderText('Search…'), 'auth.fail');
    await waitFor(() => expect(within(panel).getByText('1 event')).toBeInTheDocument());
    expect(within(panel).getByText('Sign-in refused')).toBeInTheDocument();
  });

  it('shows zeros and the empty state when the server does not answer', async () => {
    await show('/app/system/activity', [
      http.get(`${API}/user-activity/stats`, () => HttpResponse.error()),
      http.get(`${API}/user-activity`, () => HttpResponse.json({}, { status: 500 })),
    ]);
    expect(await screen.findByText('No activity yet.')).toBeInTheDocument();
    expect(screen.getByText('Events will appear here as they happen.')).toBeInTheDocument();
    expect(screen.getByText('0 events')).toBeInTheDocument();
    expect(within(card('Events')).getByText('0')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });
});

describe('cron schedules', () => {
  it('lists the tasks with their schedules', async () => {
    await show('/app/system/cron', [
      http.get(`${API}/admin/cron/tasks`, () =>
        HttpResponse.json({
          data: [
            { name: 'Scheduled backup', type: 'backup', schedule: '0 */6 * * *' },
            { name: 'Token clean-up', type: 'maintenance', schedule: '@hourly' },
          ],
        }),
      ),
    ]);
    expect(await screen.findByText('Scheduled backup')).toBeInTheDocument();
    expect(screen.getByText('2 tasks')).toBeInTheDocument();
    expect(screen.getByText('0 */6 * * *')).toHaveClass('font-mono');
  });

  it('says when there are none', async () => {
    await show('/app/system/cron', [
      http.get(`${API}/admin/cron/tasks`, () => HttpResponse.json({ data: [] })),
    ]);
    expect(await screen.findByText('No scheduled tasks.')).toBeInTheDocument();
    expect(screen.getByText('Register cron tasks on the server to see them here.')).toBeVisible();
    expect(screen.getByText('0 tasks')).toBeInTheDocument();
  });
});

describe('dashboard settings', () => {
  it('starts from the stored choice and saves locally even when the server refuses', async () => {
    localStorage.setItem('velk-dashboard-widgets', '{"Severity mix":false}');
    let sent: unknown;
    let layoutReads = 0;
    const user = userEvent.setup();
    await show(
      '/app/system/dashboard-settings',
      [
        http.get(`${API}/dashboard-layout`, () => {
          layoutReads += 1;
          return HttpResponse.json({ data: { widgets: { Users: false } } });
        }),
        http.put(`${API}/dashboard-layout`, async ({ request }) => {
          sent = await request.json();
          return HttpResponse.json({ error: { message: 'no' } }, { status: 500 });
        }),
      ],
      { permissions: ['contacts.view', 'reports.view'] },
    );
    const mix = await screen.findByRole('checkbox', { name: 'Severity mix' });
    expect(mix).not.toBeChecked();
    // The server's copy is asked for but not used.
    await waitFor(() => expect(layoutReads).toBe(1));
    expect(screen.getByRole('region', { name: 'Stat cards' })).toBeInTheDocument();
    const byResource = await screen.findByRole('region', { name: 'By resource' });
    expect(within(byResource).getAllByRole('checkbox').map((c) => c.parentElement?.textContent))
      .toEqual(['Contacts', 'Reports']); // prettier-ignore
    expect(within(screen.getByRole('region', { name: 'Stat cards' })).getByRole('checkbox', { name: 'Users' })).toBeChecked(); // prettier-ignore

    await user.click(screen.getByRole('checkbox', { name: 'Quick access' }));
    await user.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByRole('button', { name: 'Saved' })).toBeInTheDocument();
    const stored = JSON.parse(localStorage.getItem('velk-dashboard-widgets') ?? '{}');
    expect(stored).toMatchObject({ 'Severity mix': false, 'Quick access': false, Users: true });
    expect(stored.Contacts).toBe(true);
    await waitFor(() => expect(sent).toEqual({ widgets: stored }));
  });

  it('reads "Save" again two seconds after saving, and leaves out an empty resource group', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await show('/app/system/dashboard-settings', [
        http.get(`${API}/dashboard-layout`, () => HttpResponse.error()),
        http.put(`${API}/dashboard-layout`, () => HttpResponse.error()),
      ]);
      await screen.findByRole('region', { name: 'Feeds' });
      expect(screen.queryByRole('region', { name: 'By resource' })).not.toBeInTheDocument();
      act(() => screen.getByRole('button', { name: 'Save' }).click());
      expect(screen.getByRole('button', { name: 'Saved' })).toBeInTheDocument();
      await act(() => vi.advanceTimersByTimeAsync(2100));
      expect(screen.getByRole('button', { name: 'Save' })).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('file storage', () => {
  it('shows totals and a tile per file', async () => {
    await show('/app/system/files', [
      http.get(`${API}/uploads/stats`, () =>
        HttpResponse.json({
          data: { total_count: 3, total_size: 1536, by_kind: [{ kind: 'document', count: 1 }, { kind: 'image', count: 2 }] },
        }),
      ), // prettier-ignore
      http.get(`${API}/uploads`, ({ request }) => {
        expect(new URL(request.url).searchParams.get('page_size')).toBe('60');
        return HttpResponse.json({
          data: [
            { id: 'f1', url: 'http://127.0.0.1:9/uploads/a.png', thumbnail_url: 'http://127.0.0.1:9/uploads/a-thumb.png', mime_type: 'image/png', original_name: 'logo.png', size: 1024, created_at: minutesAgo(3) },
            { id: 'f2', url: 'http://127.0.0.1:9/uploads/b.pdf', thumbnail_url: '', mime_type: 'application/pdf', original_name: 'terms.pdf', size: 0, created_at: minutesAgo(1) },
          ],
        }); // prettier-ignore
      }),
    ]);
    const panel = await screen.findByRole('region', { name: 'Recent uploads' });
    await within(panel).findByText('logo.png');
    expect(within(panel).getByText('2 files')).toBeInTheDocument();
    expect(within(card('Total files')).getByText('3')).toBeInTheDocument();
    expect(within(card('Total size')).getByText('1.5 KB')).toBeInTheDocument();
    expect(within(card('Images')).getByText('2')).toBeInTheDocument();
    const tile = within(panel).getByText('logo.png').closest('a')!;
    expect(tile).toHaveAttribute('href', 'http://127.0.0.1:9/uploads/a.png');
    expect(tile).toHaveAttribute('target', '_blank');
    expect(tile.getAttribute('rel')).toContain('noreferrer');
    expect(tile.querySelector('img')).toHaveAttribute('src', 'http://127.0.0.1:9/uploads/a-thumb.png'); // prettier-ignore
    expect(within(tile).getByText('1.0 KB · 3m ago')).toBeInTheDocument();
    expect(within(panel).getByText('0 B · 1m ago')).toBeInTheDocument();
  });

  it('shows the empty state when nothing can be read', async () => {
    await show('/app/system/files', [
      http.get(`${API}/uploads/stats`, () => HttpResponse.error()),
      http.get(`${API}/uploads`, () => HttpResponse.error()),
    ]);
    expect(await screen.findByText('No files yet.')).toBeInTheDocument();
    expect(screen.getByText('Uploads from forms and profiles appear here.')).toBeInTheDocument();
    expect(within(card('Total size')).getByText('0 B')).toBeInTheDocument();
  });
});

describe('system health', () => {
  it('marks each tile by its own service and reads again on request', async () => {
    let reads = 0;
    const user = userEvent.setup();
    await show('/app/system/health', [
      http.get(`${API}/health`, () => {
        reads += 1;
        return HttpResponse.json({
          status: 'ok',
          database: { state: 'degraded', latency_ms: 4 },
          jobs: { ok: true },
          storage: { state: 'ok', driver: 'local disk' },
          email: { state: 'not_configured' },
        });
      }),
    ]);
    const db = await screen.findByRole('listitem', { name: 'PostgreSQL: down' });
    expect(db).toHaveTextContent('4ms');
    expect(screen.getByText('All systems operational')).toBeInTheDocument();
    expect(screen.getByRole('listitem', { name: 'API Server: up' })).toBeInTheDocument();
    expect(screen.getByRole('listitem', { name: 'Background Jobs: up' })).toBeInTheDocument();
    expect(screen.getByRole('listitem', { name: 'File Storage: up' })).toHaveTextContent('Storing files on local disk'); // prettier-ignore
    const email = screen.getByRole('listitem', { name: 'Email: unknown' });
    expect(email).toHaveTextContent('Transactional mailN/A');
    expect(screen.getByRole('listitem', { name: 'Redis: unknown' })).toHaveTextContent('Cache & queue'); // prettier-ignore

    const before = reads;
    await user.click(screen.getByRole('button', { name: 'Run check' }));
    await waitFor(() => expect(reads).toBe(before + 1));
  });

  it.each([
    ['says so', () => HttpResponse.json({ status: 'degraded', api: { state: 'ok' } })],
    ['cannot be asked', () => HttpResponse.error()],
  ])('reads "Degraded" when the server %s', async (_, answer) => {
    await show('/app/system/health', [http.get(`${API}/health`, answer)]);
    expect(await screen.findByText('Degraded')).toBeInTheDocument();
    expect(screen.queryByText('All systems operational')).not.toBeInTheDocument();
  });

  it('knows no service when the server cannot be asked', async () => {
    await show('/app/system/health', [http.get(`${API}/health`, () => HttpResponse.error())]);
    await screen.findByText('Degraded');
    expect(screen.getAllByText('N/A')).toHaveLength(6);
  });
});

describe('background jobs', () => {
  it('shows the five counts', async () => {
    await show('/app/system/jobs', [
      http.get(`${API}/admin/jobs/stats`, () =>
        HttpResponse.json({ data: { active: 1, pending: 2, completed: 30, failed: 0, retry: 3 } }),
      ),
    ]);
    await screen.findByRole('group', { name: 'Completed' });
    expect(within(card('Completed')).getByText('30')).toBeInTheDocument();
    expect(card('Failed')).toHaveAttribute('data-tone', 'default');
    expect(card('Retry')).toHaveAttribute('data-tone', 'warning');
  });

  it('explains a queue that cannot be read', async () => {
    await show('/app/system/jobs', [
      http.get(`${API}/admin/jobs/stats`, () => HttpResponse.json({}, { status: 503 })),
    ]);
    expect(screen.getByText('The job queue is unavailable.')).toBeInTheDocument();
    expect(
      await screen.findByText('Background jobs need Redis — start it, or check your REDIS_URL.'),
    ).toBeInTheDocument();
  });
});

describe('notifications', () => {
  const list = (unreadFirst: boolean) => ({
    data: [
      { id: 'n1', title: 'Backup failed', body: 'Disk full', severity: 'critical', source: 'backups', count: 3, read_at: unreadFirst ? null : minutesAgo(1), created_at: minutesAgo(10) },
      { id: 'n2', title: 'New sign-in', body: 'From Kampala', severity: 'low', source: 'auth', count: 1, read_at: minutesAgo(5), created_at: minutesAgo(60) },
    ],
    unread: unreadFirst ? 1 : 0,
  }); // prettier-ignore

  it('marks one or all read and reads the list again', async () => {
    let unread = true;
    const posts: string[] = [];
    const user = userEvent.setup();
    await show('/app/system/notifications', [
      http.get(`${API}/notifications`, () => HttpResponse.json(list(unread))),
      http.post(`${API}/notifications/read-all`, () => {
        posts.push('all');
        unread = false;
        return HttpResponse.json({ data: null });
      }),
      http.post(`${API}/notifications/:id/read`, ({ params }) => {
        posts.push(String(params.id));
        unread = false;
        return HttpResponse.json({ data: null });
      }),
    ]);
    const row = await screen.findByRole('button', { name: /Backup failed/ });
    expect(row).toHaveTextContent('×3');
    expect(row).toHaveTextContent('backups · 10m ago');
    expect(screen.getByText('New sign-in').closest('[data-unread]')).toHaveAttribute('data-unread', 'false'); // prettier-ignore
    expect(screen.queryByText('×1')).not.toBeInTheDocument();

    // A read row does nothing.
    await user.click(screen.getByText('New sign-in'));
    await user.click(row);
    await waitFor(() => expect(posts).toEqual(['n1']));
    await waitFor(() =>
      expect(screen.queryByRole('button', { name: 'Mark all read' })).not.toBeInTheDocument(),
    );
    expect(screen.queryByRole('button', { name: /Backup failed/ })).not.toBeInTheDocument();

    unread = true;
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await user.click(await screen.findByRole('button', { name: 'Mark all read' }));
    await waitFor(() => expect(posts).toEqual(['n1', 'all']));
  });

  it('is all caught up when there is nothing', async () => {
    await show('/app/system/notifications', [
      http.get(`${API}/notifications`, () => HttpResponse.error()),
    ]);
    expect(await screen.findByText("You're all caught up.")).toBeInTheDocument();
    expect(screen.getByText('New alerts will show up here.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Mark all read' })).not.toBeInTheDocument();
  });
});

describe('performance', () => {
  it('shows the four groups and the slowest routes', async () => {
    await show('/app/system/performance', [
      http.get(`${API}/admin/observability/summary`, () =>
        HttpResponse.json({
          data: {
            latency: { p95: 41.6, avg: 7.2 },
            traffic: { throughput: 0.5, total: 1234 },
            errors: { rate: 2.345, active_open: 1 },
            saturation: { concurrent_tasks: 4, heap_mb: 52 },
            slowest_routes: [
              { method: 'GET', route: '/v1/reports/:id', requests: 12, avg: 80.4, p95: 120.5, p99: 300.2, error_rate: 0 },
              { method: 'POST', route: '/v1/invoices', requests: 3, avg: 9, p95: 10, p99: 11, error_rate: 33.333 },
            ],
          },
        }),
      ), // prettier-ignore
    ]);
    const table = await screen.findByRole('table', { name: 'Slowest routes' });
    expect(within(card('P95 latency')).getByText('42ms')).toBeInTheDocument();
    expect(within(card('P95 latency')).getByText('avg 7ms')).toBeInTheDocument();
    expect(within(card('Throughput')).getByText('0.50/s')).toBeInTheDocument();
    expect(within(card('Throughput')).getByText('1234 total')).toBeInTheDocument();
    expect(within(card('Error rate')).getByText('2.3%')).toBeInTheDocument();
    expect(card('Error rate')).toHaveAttribute('data-tone', 'danger');
    expect(within(card('Concurrent tasks')).getByText('4')).toBeInTheDocument();
    expect(within(card('Concurrent tasks')).getByText('52MB heap')).toBeInTheDocument();
    const rows = within(table).getAllByRole('row');
    expect(rows[0]).toHaveTextContent('RouteReqsAvgP95P99Err');
    expect(rows[1]).toHaveTextContent('GET /v1/reports/:id1280ms121ms300ms0.0%');
    expect(within(rows[2]).getByText('33.3%')).toHaveClass('text-danger');
    expect(within(rows[1]).getByText('0.0%')).not.toHaveClass('text-danger');
  });

  it('shows dashes for missing groups and the empty state', async () => {
    await show('/app/system/performance', [
      http.get(`${API}/admin/observability/summary`, () =>
        HttpResponse.json({ traffic: { throughput: 1234.4, total: 9 } }),
      ),
    ]);
    expect(await screen.findByText('No route metrics yet.')).toBeInTheDocument();
    expect(screen.getByText('Metrics appear once the API serves traffic.')).toBeInTheDocument();
    expect(within(card('Throughput')).getByText('1,234/s')).toBeInTheDocument();
    expect(card('P95 latency')).toHaveTextContent(/^P95 latency—$/);
    expect(card('Error rate')).toHaveAttribute('data-tone', 'default');
  });
});

describe('security', () => {
  it('shows counts, the ban policy and the three panels', async () => {
    const inFiveHours = new Date(Date.now() + 5 * 3600_000 + 1000).toISOString();
    await show('/app/system/security', [
      http.get(`${API}/admin/security/summary`, () =>
        HttpResponse.json({
          data: {
            banned_ips_now: 1, auto_bans_24h: 0, rate_limited_last_hour: 2,
            active_bans: [{ ip: '203.0.113.9', reason: 'Repeated failed sign-ins', level: 2, expires_at: inFiveHours }],
            rate_limit_hits_5min: [{ ip: '203.0.113.10', hits: 41, last_hit: minutesAgo(1) }],
            recent_threats: [{ id: 't1', type: 'token_reuse', ip: '198.51.100.4', description: 'Spent refresh token presented', created_at: minutesAgo(30) }],
          },
        }),
      ), // prettier-ignore
    ]);
    const bans = await screen.findByRole('region', { name: 'Active IP bans' });
    await within(bans).findByText('203.0.113.9');
    expect(card('Banned IPs now')).toHaveAttribute('data-tone', 'danger');
    expect(card('Auto-bans (24h)')).toHaveAttribute('data-tone', 'default');
    expect(card('Rate-limited (1h)')).toHaveAttribute('data-tone', 'warning');
    expect(within(bans).getByText('L2')).toBeInTheDocument();
    expect(within(bans).getByText('in 5h')).toBeInTheDocument();
    const hits = screen.getByRole('region', { name: 'Rate-limit hits' });
    expect(within(hits).getByText('Last 5 minutes')).toBeInTheDocument();
    expect(within(hits).getByText('41 hits')).toBeInTheDocument();
    const threats = screen.getByRole('region', { name: 'Recent threats' });
    expect(within(threats).getByText('198.51.100.4 · Spent refresh token presented')).toBeVisible();
    expect(screen.getByText('Escalating auto-ban policy')).toBeInTheDocument();
    expect(screen.getByText('Repeat offenders are banned for progressively longer.')).toBeVisible();
    for (const step of ['1st offence · 5 hours', '2nd offence · 8 hours', '3rd offence · 24 hours', '4th+ offence · 7 days']) {
      expect(screen.getByText(step)).toBeInTheDocument();
    } // prettier-ignore
  });

  it('falls back to zeros and empty panels', async () => {
    await show('/app/system/security', [
      http.get(`${API}/admin/security/summary`, () => HttpResponse.error()),
    ]);
    expect(await screen.findByText('No active bans.')).toBeInTheDocument();
    expect(screen.getByText('No rate-limit hits.')).toBeInTheDocument();
    expect(screen.getByText('No threats detected.')).toBeInTheDocument();
    expect(within(card('Banned IPs now')).getByText('0')).toBeInTheDocument();
  });
});

import { describe, expect, it } from 'vitest';
import { activeUsers, filterEvents, type ActivityEvent } from './activity';
import { readWidgetChoice, widgetFlags } from './dashboardWidgets';
import { addressText, countText, relativeEither, sizeText, throughputText } from './format';
import { allOperational, healthTiles, serviceState } from './health';
import { heapText, pickSummary, taskCount } from './performance';
import {
  grantedCount,
  grantsFor,
  grantSummary,
  moduleKeys,
  toggleFeature,
  toggleKey,
  type Catalogue,
  type Feature,
  type Role,
} from './roles';
import { formValuesOf, userBody, type UserRow } from './users';

describe('texts', () => {
  it.each([
    [undefined, '0 B'],
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
    [1024 ** 3 * 2.25, '2.3 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
    [-5, '0 B'],
  ])('size of %s bytes is %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    [0, '0/s'],
    [0.5, '0.50/s'],
    [0.004, '0.00/s'],
    [9.994, '9.99/s'],
    [9.999, '10.00/s'],
    [10, '10/s'],
    [12.5, '13/s'],
    [1234.4, '1,234/s'],
    [1234567.8, '1,234,568/s'],
  ])('throughput %s reads %s', (rate, text) => {
    expect(throughputText(rate, 'en-US')).toBe(text);
  });

  it('counts in the singular only for one', () => {
    expect([0, 1, 2].map((n) => countText(n, 'event'))).toEqual([
      '0 events',
      '1 event',
      '2 events',
    ]);
  });

  it('names loopback addresses localhost', () => {
    expect(['::1', '127.0.0.1', '10.0.0.7'].map(addressText)).toEqual([
      'localhost',
      'localhost',
      '10.0.0.7',
    ]);
  });

  it('says how far ahead or behind an instant is', () => {
    const now = Date.parse('2025-03-05T12:00:00Z');
    expect(relativeEither('2025-03-05T16:00:00Z', now)).toBe('in 4h');
    expect(relativeEither('2025-03-05T11:58:00Z', now)).toBe('2m ago');
    expect(relativeEither('not a time', now)).toBe('');
    expect(relativeEither(undefined, now)).toBe('');
  });
});

describe('health tiles', () => {
  it.each([
    [{ state: 'ok' }, 'up'],
    [{ state: 'degraded' }, 'down'],
    [{ state: 'down' }, 'down'],
    [{ state: 'not_configured' }, 'unknown'],
    [{ state: 'degraded', ok: true }, 'down'],
    [{ ok: true }, 'up'],
    [{ ok: false }, 'unknown'],
    [{}, 'unknown'],
    [undefined, 'unknown'],
    ['ok', 'unknown'],
  ])('service %j is %s', (service, state) => {
    expect(serviceState(service)).toBe(state);
  });

  it('judges each service on its own, whatever the overall status', () => {
    const tiles = healthTiles({
      status: 'ok',
      database: { state: 'degraded', latency_ms: 3 },
      storage: { ok: true, driver: 'local disk' },
      email: { state: 'not_configured' },
    });
    expect(tiles.map((t) => [t.name, t.state, t.detail])).toEqual([
      ['PostgreSQL', 'down', '3ms'],
      ['Redis', 'unknown', 'Cache & queue'],
      ['API Server', 'up', 'HTTP gateway'],
      ['Background Jobs', 'unknown', 'Worker queue'],
      ['File Storage', 'up', 'Storing files on local disk'],
      ['Email', 'unknown', 'Transactional mail'],
    ]);
  });

  it('leaves a service the answer reports on as it says, the API included', () => {
    const tiles = healthTiles({ api: { state: 'degraded' }, email: { ok: true, driver: 'smtp' } });
    expect(tiles.find((t) => t.key === 'api')?.state).toBe('down');
    expect(tiles.find((t) => t.key === 'email')?.detail).toBe('Sending with smtp');
  });

  it('knows nothing when the server gave no answer', () => {
    expect(healthTiles(null).every((t) => t.state === 'unknown')).toBe(true);
  });

  it.each([
    ['ok', true],
    ['degraded', false],
    ['down', false],
    [undefined, true],
  ])('overall status %s operational: %s', (status, operational) => {
    expect(allOperational({ status })).toBe(operational);
  });
});

describe('performance summary', () => {
  it('reads groups from data or from the answer itself, leaving missing groups out', () => {
    const wrapped = pickSummary({ data: { latency: { p95: 12.6, avg: 3.2 } } });
    expect(wrapped.latency).toEqual({ p95: 12.6, avg: 3.2 });
    expect(wrapped.traffic).toBeUndefined();
    const bare = pickSummary({ traffic: { throughput: 2, total: 40 }, slowest_routes: 'x' });
    expect(bare.traffic).toEqual({ throughput: 2, total: 40 });
    expect(bare.slowest_routes).toEqual([]);
    expect(pickSummary(null)).toEqual({ slowest_routes: [] });
  });

  it('finds the concurrent-task count under the name the server uses', () => {
    expect(taskCount({ heap_mb: 40, concurrent_tasks: 7 })).toBe(7);
    expect(taskCount({ heap_mb: 40, threads: 32 })).toBe(32);
    expect(taskCount({ heap_mb: 40, workers_busy: 3 })).toBe(3);
    expect(taskCount({ heap_mb: 40 })).toBe(0);
    expect(heapText(41.27)).toBe('41.3MB heap');
    expect(heapText(12)).toBe('12MB heap');
  });

  it('reads route figures with or without the _ms suffix', () => {
    const s = pickSummary({
      slowest_routes: [{ method: 'GET', route: '/x', requests: 3, p99_ms: 9.6, avg: 1 }],
    });
    expect(s.slowest_routes[0]).toMatchObject({ p99: 9.6, avg: 1, p95: 0 });
  });
});

const event = (severity: string, summary: string, user_id = ''): ActivityEvent => ({
  id: summary,
  severity,
  summary,
  action: `audit.${severity}`,
  ip_address: '',
  user_id,
  created_at: '',
});

describe('activity filters', () => {
  const events = [
    event('info', 'Signed in', 'u1'),
    event('warn', 'Refused sign-in', 'u2'),
    event('critical', 'Token reuse', 'u1'),
    event('info', 'Saved invoice'),
  ];

  it.each([
    ['all', '', 4],
    ['flagged', '', 2],
    ['critical', '', 1],
    ['all', '  SIGNED ', 1],
    ['all', 'audit.warn', 1],
    ['flagged', 'in', 1],
  ] as const)('%s with search %j keeps %d', (filter, search, n) => {
    expect(filterEvents(events, filter, search)).toHaveLength(n);
  });

  it('counts different people, leaving out events without one', () => {
    expect(activeUsers(events)).toBe(2);
  });
});

describe('dashboard widget choice', () => {
  it.each([
    ['{"Users":false,"Severity mix":true}', { Users: false, 'Severity mix': true }],
    ['not json', {}],
    ['[false]', {}],
    ['{"Users":"no"}', {}],
  ])('stored %s reads as %j', (text, choice) => {
    localStorage.setItem('velk-dashboard-widgets', text);
    expect(readWidgetChoice()).toEqual(choice);
  });

  it('shows every widget unless it is stored as false', () => {
    expect(widgetFlags(['Users', 'Charts', 'Feeds'], { Users: false, Feeds: true })).toEqual({
      Users: false,
      Charts: true,
      Feeds: true,
    });
  });
});

const role = (grants: string[], expanded: string[]): Role => ({
  id: 'r1',
  name: 'EDITOR',
  description: '',
  is_system: false,
  user_count: 1,
  grants,
  expanded,
});

const invoices: Feature = {
  key: 'invoices',
  name: 'Invoices',
  actions: ['view', 'create', 'edit'],
};
const catalogue: Catalogue = {
  keys: ['invoices.view', 'invoices.create', 'invoices.edit', 'bills.view', 'system.view'],
  modules: [
    {
      key: 'sales',
      name: 'Sales',
      groups: [
        {
          key: 'docs',
          name: 'Documents',
          features: [invoices, { key: 'bills', name: 'Bills', actions: ['view'] }],
        },
      ],
    },
  ],
};

describe('role catalogue', () => {
  it('sums a role up as all permissions when it holds "*", whatever it expands to', () => {
    expect(grantSummary(role(['*'], ['invoices.view']))).toBe('all permissions');
    expect(grantSummary(role(['invoices'], ['invoices.view', 'invoices.edit']))).toBe('2 granted');
    expect(grantSummary(role([], []))).toBe('0 granted');
  });

  it('counts a module over every key of its features', () => {
    const keys = moduleKeys(catalogue.modules[0]);
    expect(keys).toEqual(['invoices.view', 'invoices.create', 'invoices.edit', 'bills.view']);
    expect(grantedCount(keys, new Set(['bills.view', 'system.view']))).toBe(1);
  });

  it('selects a whole feature when some of it is missing, and clears it when all is there', () => {
    const partial = new Set(['invoices.view', 'bills.view']);
    const all = toggleFeature(partial, invoices);
    expect([...all].sort()).toEqual([
      'bills.view',
      'invoices.create',
      'invoices.edit',
      'invoices.view',
    ]);
    expect([...toggleFeature(all, invoices)]).toEqual(['bills.view']);
    expect([...toggleFeature(new Set(), invoices)]).toHaveLength(3);
  });

  it('toggles one key without touching the others', () => {
    const s = new Set(['a', 'b']);
    expect([...toggleKey(s, 'a')]).toEqual(['b']);
    expect([...toggleKey(s, 'c')]).toEqual(['a', 'b', 'c']);
    expect([...s]).toEqual(['a', 'b']);
  });

  it('sends single keys in catalogue order', () => {
    const selected = new Set(['system.view', 'invoices.view', 'custom.thing']);
    expect(grantsFor(selected, catalogue, ['invoices.view'])).toEqual([
      'invoices.view',
      'system.view',
      'custom.thing',
    ]);
  });

  it('keeps broad grants while everything they cover stays selected', () => {
    const everything = new Set(catalogue.keys);
    expect(grantsFor(everything, catalogue, ['*'])).toEqual(['*']);
    const withoutOne = new Set(catalogue.keys.filter((k) => k !== 'system.view'));
    expect(grantsFor(withoutOne, catalogue, ['*'])).toEqual([
      'invoices.view',
      'invoices.create',
      'invoices.edit',
      'bills.view',
    ]);
    const wholeInvoices = new Set([
      'invoices.view',
      'invoices.create',
      'invoices.edit',
      'bills.view',
    ]);
    expect(grantsFor(wholeInvoices, catalogue, ['invoices', 'bills.view'])).toEqual([
      'invoices',
      'bills.view',
    ]);
    const lessInvoices = new Set(['invoices.view', 'invoices.edit']);
    expect(grantsFor(lessInvoices, catalogue, ['invoices'])).toEqual([
      'invoices.view',
      'invoices.edit',
    ]);
  });
});

describe('user form values', () => {
  const user = {
    id: '7',
    first_name: 'Grace',
    last_name: 'Hopper',
    email: 'grace@example.com',
    role: 'ACCOUNTANT',
    active: false,
  } as UserRow;

  it('starts a new user as an active USER and an existing one from the record', () => {
    expect(formValuesOf(null)).toMatchObject({ role: 'USER', active: true, password: '' });
    expect(formValuesOf(user)).toMatchObject({ role: 'ACCOUNTANT', active: false });
  });

  it('sends a password only when one was typed', () => {
    expect(userBody(formValuesOf(user))).toEqual({
      first_name: 'Grace',
      last_name: 'Hopper',
      email: 'grace@example.com',
      role: 'ACCOUNTANT',
      active: false,
    });
    expect(userBody({ ...formValuesOf(user), password: 'p4ssword!' }).password).toBe('p4ssword!');
  });
});

import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { delay, http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SyncStatus } from '../types';
import { API, server, useMockServer } from '../../test/server';

const host = vi.hoisted(() => ({
  status: null as unknown,
  desktop: true,
  getSyncStatus: vi.fn(),
  setOfflineMode: vi.fn(),
  syncNow: vi.fn(),
  getSyncTables: vi.fn(),
  LocalList: vi.fn(),
  LocalUpdate: vi.fn(),
}));

vi.mock('../bridge', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge')>();
  return {
    ...actual,
    hasDesktop: () => host.desktop,
    getSyncStatus: host.getSyncStatus,
    setOfflineMode: host.setOfflineMode,
    syncNow: host.syncNow,
    getSyncTables: host.getSyncTables,
    LocalList: host.LocalList,
    LocalUpdate: host.LocalUpdate,
  };
});

const { syncIndicatorState, lastSyncAge, offlineSwitchDetail } = await import('./syncSummary');
const { OfflineSwitch } = await import('./OfflineSwitch');
const { ConnectionDot } = await import('./ConnectionDot');
const { SyncIndicator } = await import('./SyncIndicator');
const { isWorkingOffline } = await import('./offline');
const { checkHealth } = await import('./useOnlineStatus');
const { replaceInlineFiles, uploadInlineFiles, decodeDataUrl } = await import('./inlineFiles');

useMockServer();

const base: SyncStatus = {
  reachable: true,
  force_offline: false,
  auto_sync: true,
  syncing: false,
  pending: 0,
  queued_docs: 0,
  rejected_docs: 0,
  refused: 0,
  last_run_failed: false,
  needs_sign_in: false,
};

beforeEach(() => {
  host.desktop = true;
  host.getSyncStatus.mockImplementation(async () => host.status);
  host.setOfflineMode.mockResolvedValue(undefined);
  host.syncNow.mockResolvedValue(null);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('sync indicator state', () => {
  const now = Date.parse('2025-01-10T12:00:00Z');
  const at = (secondsAgo: number) => new Date(now - secondsAgo * 1000).toISOString();

  it.each<[string, Partial<SyncStatus>, string[], string, string | null]>([
    [
      'all synced',
      { last_sync: at(5) },
      ['Everything is synced', 'Last sync 5s ago'],
      'muted',
      null,
    ],
    [
      'one waiting',
      { pending: 1, last_sync: at(120) },
      ['1 change waiting for the server', 'Last sync 2m ago'],
      'warning',
      '1',
    ],
    [
      'several waiting offline',
      { pending: 4, reachable: false },
      ['4 changes waiting for the server', 'Server not reachable'],
      'warning',
      '4',
    ],
    [
      'refused documents win the badge',
      { pending: 7, rejected_docs: 3 },
      [
        '7 changes waiting for the server',
        '3 document changes refused by the server',
        'Last sync never',
      ],
      'danger',
      '3!',
    ],
    [
      'one refused',
      { rejected_docs: 1 },
      ['Everything is synced', '1 document change refused by the server', 'Last sync never'],
      'danger',
      '1!',
    ],
    [
      'an error while reachable',
      { last_error: 'push: boom', last_sync: at(7200) },
      ['Everything is synced', 'Last sync 2h ago', 'Last error: push: boom'],
      'danger',
      null,
    ],
    [
      'an error while unreachable is no alarm',
      { reachable: false, last_error: 'dial tcp' },
      ['Everything is synced', 'Server not reachable', 'Last error: dial tcp'],
      'muted',
      null,
    ],
  ])('%s', (_name, change, lines, colour, badge) => {
    const s = syncIndicatorState({ ...base, ...change }, now);
    expect(s.lines).toEqual(lines);
    expect(s.colour).toBe(colour);
    expect(s.badge).toBe(badge);
  });

  it('picks the icon', () => {
    expect(syncIndicatorState({ ...base, reachable: false, pending: 2 }).icon).toBe('cloud-off');
    expect(syncIndicatorState({ ...base, reachable: false }).icon).toBe('refresh');
    expect(syncIndicatorState({ ...base, pending: 2 }).icon).toBe('alert');
    expect(syncIndicatorState({ ...base, rejected_docs: 1 }).icon).toBe('alert');
    expect(syncIndicatorState(base).icon).toBe('refresh');
  });

  it.each([
    [undefined, 'never'],
    ['garbage', 'never'],
    ['2025-01-10T11:59:01Z', '59s ago'],
    ['2025-01-10T13:00:00+02:00', '1h ago'],
    ['2025-01-09T12:00:00Z', '24h ago'],
    ['2025-01-10T12:00:30Z', '0s ago'],
  ])('age of %s is %s', (lastSync, text) => {
    expect(lastSyncAge(lastSync, now)).toBe(text);
  });

  it('describes the offline switch state', () => {
    const time = () => '11:30';
    expect(offlineSwitchDetail({ ...base, pending: 1 }, time)).toBe('1 change waiting to sync');
    expect(offlineSwitchDetail({ ...base, pending: 2 }, time)).toBe('2 changes waiting to sync');
    expect(offlineSwitchDetail({ ...base, last_sync: 'x' }, time)).toBe('Last synced 11:30');
    expect(offlineSwitchDetail(base, time)).toBe('All changes synced');
  });

  it('labels the title-bar button with the summary', async () => {
    host.status = { ...base, pending: 2, rejected_docs: 3, reachable: false };
    const onOpen = vi.fn();
    render(<SyncIndicator onOpen={onOpen} />);
    const button = await screen.findByRole('button', {
      name: '2 changes waiting for the server. 3 document changes refused by the server. Server not reachable',
    });
    expect(button).toHaveAttribute('data-colour', 'danger');
    expect(button).toHaveTextContent('3!');
    fireEvent.click(button);
    expect(onOpen).toHaveBeenCalled();
  });
});

describe('offline switch', () => {
  it.each<[Partial<SyncStatus>, string, boolean]>([
    [{}, 'Online', true],
    [{ reachable: false }, 'Server unreachable', false],
    [{ force_offline: true }, 'Working offline', false],
  ])('%j shows %s', async (change, headline, hasSyncButton) => {
    host.status = { ...base, ...change };
    render(<OfflineSwitch />);
    expect(await screen.findByText(headline)).toBeInTheDocument();
    expect(!!screen.queryByRole('button', { name: 'Sync now' })).toBe(hasSyncButton);
    const toggle = screen.getByRole('switch');
    expect(toggle).toHaveAttribute('aria-checked', String(!!change.force_offline));
    expect(toggle).toHaveAttribute(
      'title',
      change.force_offline ? 'Switch back online' : 'Switch to offline mode',
    );
  });

  it('switches offline through the host and is disabled while busy', async () => {
    host.status = { ...base };
    let release!: () => void;
    host.setOfflineMode.mockImplementation(
      () =>
        new Promise<void>((resolve) => {
          release = () => {
            host.status = { ...base, force_offline: true };
            resolve();
          };
        }),
    );
    render(<OfflineSwitch />);
    const toggle = await screen.findByRole('switch');
    await waitFor(() => expect(host.getSyncStatus).toHaveBeenCalled());
    fireEvent.click(toggle);
    expect(host.setOfflineMode).toHaveBeenCalledWith(true);
    await waitFor(() => expect(toggle).toBeDisabled());
    await act(async () => release());
    await waitFor(() => expect(toggle).toHaveAttribute('aria-checked', 'true'));
    expect(toggle).toBeEnabled();
    expect(screen.getByText('Working offline')).toBeInTheDocument();
  });

  it('keeps the last status when a poll fails and shows nothing for a failed switch', async () => {
    host.status = { ...base, pending: 3 };
    render(<OfflineSwitch />);
    expect(await screen.findByText('3 changes waiting to sync')).toBeInTheDocument();
    host.getSyncStatus.mockRejectedValue(new Error('sync engine not initialized'));
    host.setOfflineMode.mockRejectedValue(new Error('sync engine not initialized'));
    fireEvent.click(screen.getByRole('switch'));
    await waitFor(() => expect(screen.getByRole('switch')).toBeEnabled());
    expect(screen.getByText('3 changes waiting to sync')).toBeInTheDocument();
  });
});

describe('working offline', () => {
  it.each<[boolean, unknown, boolean]>([
    [true, { ...base, force_offline: true, reachable: true }, true],
    [true, { ...base, force_offline: false, reachable: false }, false],
    [false, { ...base, force_offline: true }, false],
  ])('desktop %s with %j: %s', async (desktop, status, expected) => {
    host.desktop = desktop;
    host.status = status;
    expect(await isWorkingOffline()).toBe(expected);
  });

  it('counts a failed status call as online', async () => {
    host.getSyncStatus.mockRejectedValue(new Error('x'));
    expect(await isWorkingOffline()).toBe(false);
  });
});

describe('health monitor', () => {
  it('a slow answer counts as offline', async () => {
    server.use(
      http.get(`${API}/health`, async () => {
        await delay(6000);
        return HttpResponse.json({});
      }),
    );
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const result = checkHealth();
    await vi.advanceTimersByTimeAsync(5001);
    expect(await result).toBe(false);
  });

  it.each([
    [() => HttpResponse.json({ status: 'ok' }), true],
    [() => new HttpResponse(null, { status: 503 }), false],
    [() => HttpResponse.error(), false],
  ])('answer %#: %s', async (answer, ok) => {
    server.use(http.get(`${API}/health`, answer));
    expect(await checkHealth()).toBe(ok);
  });

  it('turns the dot to reconnecting at once on the browser offline event, and checks on online', async () => {
    let checks = 0;
    server.use(
      http.get(`${API}/health`, () => {
        checks++;
        return HttpResponse.json({});
      }),
    );
    render(<ConnectionDot />);
    const dot = await screen.findByRole('status', { name: 'Connected' });
    await waitFor(() =>
      expect(dot.getAttribute('title')).toMatch(/^Connected \(last check: (?!\.\.\.)/),
    );
    expect(checks).toBe(1);
    act(() => {
      window.dispatchEvent(new Event('offline'));
    });
    expect(screen.getByRole('status', { name: 'Reconnecting...' })).toBeInTheDocument();
    expect(checks).toBe(1);
    act(() => {
      window.dispatchEvent(new Event('online'));
    });
    await screen.findByRole('status', { name: 'Connected' });
    expect(checks).toBe(2);
  });
});

describe('inline file upload', () => {
  const png = 'data:image/png;base64,' + btoa('PNGDATA');
  const uploaded = (file: File) => Promise.resolve({ url: `/files/${file.name}` });

  it('decodes data addresses', () => {
    const { mediaType, bytes } = decodeDataUrl(png);
    expect(mediaType).toBe('image/png');
    expect(new TextDecoder().decode(bytes)).toBe('PNGDATA');
    expect(new TextDecoder().decode(decodeDataUrl('data:,a%20b').bytes)).toBe('a b');
    expect(() => decodeDataUrl('https://x')).toThrow();
  });

  it('replaces only the inline files of a record', async () => {
    const names: string[] = [];
    const types: string[] = [];
    const record = {
      id: 7,
      name: 'Acme',
      logo: { url: png, name: 'logo.png' },
      photos: [
        { url: '/files/old.jpg', name: 'old.jpg' },
        { url: png, mime: 'image/x-test' },
      ],
      other: { url: 'https://example.com' },
    };
    const copy = await replaceInlineFiles(record, (f) => {
      names.push(f.name);
      types.push(f.type);
      return uploaded(f);
    });
    expect(copy).toEqual({
      id: 7,
      name: 'Acme',
      logo: { url: '/files/logo.png' },
      photos: [{ url: '/files/old.jpg', name: 'old.jpg' }, { url: '/files/upload' }],
      other: { url: 'https://example.com' },
    });
    expect(names.sort()).toEqual(['logo.png', 'upload']);
    expect(types.sort()).toEqual(['image/png', 'image/x-test']);
    expect(await replaceInlineFiles({ id: 1, name: 'plain' }, uploaded)).toBeNull();
  });

  it('writes changed records back and skips a record whose upload fails', async () => {
    host.getSyncTables.mockResolvedValue(['contacts', 'items']);
    host.LocalList.mockImplementation(async (table: string) =>
      table === 'contacts'
        ? [
            { id: 'c1', avatar: { url: png, name: 'ok.png' } },
            { id: 'c2', avatar: { url: png, name: 'bad.png' } },
            { id: 'c3', name: 'nothing inline' },
          ]
        : Promise.reject(new Error('no such table')),
    );
    host.LocalUpdate.mockResolvedValue(undefined);
    const written = await uploadInlineFiles({
      shouldContinue: () => true,
      upload: (f) => (f.name === 'bad.png' ? Promise.reject(new Error('413')) : uploaded(f)),
    });
    expect(written).toBe(1);
    expect(host.LocalUpdate).toHaveBeenCalledTimes(1);
    expect(host.LocalUpdate).toHaveBeenCalledWith('contacts', 'c1', {
      id: 'c1',
      avatar: { url: '/files/ok.png' },
    });
  });

  it('stops between records once the server goes away, and ends quietly without tables', async () => {
    host.getSyncTables.mockResolvedValue(['contacts']);
    host.LocalList.mockResolvedValue([
      { id: 'a', f: { url: png } },
      { id: 'b', f: { url: png } },
    ]);
    host.LocalUpdate.mockResolvedValue(undefined);
    let available = true;
    const written = await uploadInlineFiles({
      shouldContinue: () => available,
      upload: async (f) => {
        available = false;
        return uploaded(f);
      },
    });
    expect(written).toBe(1);
    host.getSyncTables.mockRejectedValue(new Error('x'));
    expect(await uploadInlineFiles({ shouldContinue: () => true })).toBe(0);
  });
});

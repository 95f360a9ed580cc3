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
const { BLINK_STEP_MS, BLINK_STEPS, ConnectionDot } = await import('./ConnectionDot');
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

  it.each<[string, Partial<SyncStatus>, string[], string, string, string[]]>([
    [
      'all synced after a run that went through',
      { last_sync: at(5) },
      ['Everything is synced', 'Last sync 5s ago'],
      'synced',
      'success',
      [],
    ],
    [
      'no run finished yet is not green',
      {},
      ['Not synced yet', 'Last sync never'],
      'unknown',
      'muted',
      [],
    ],
    [
      'one waiting',
      { pending: 1, last_sync: at(120) },
      ['1 change waiting for the server', 'Last sync 2m ago'],
      'waiting',
      'warning',
      ['1'],
    ],
    [
      'refused changes are counted apart from waiting ones',
      { pending: 3, refused: 2, last_sync: at(5) },
      ['1 change waiting for the server', '2 changes refused by the server', 'Last sync 5s ago'],
      'refused',
      'danger',
      ['1', '2!'],
    ],
    [
      'refused outbox rows and document commands add up in the badge',
      { pending: 1, refused: 1, rejected_docs: 3, last_sync: at(5) },
      [
        '1 change refused by the server',
        '3 document changes refused by the server',
        'Last sync 5s ago',
      ],
      'refused',
      'danger',
      ['4!'],
    ],
    [
      'a failed run with the server gone, with its errors on hover',
      {
        reachable: false,
        pending: 4,
        last_run_failed: true,
        last_errors: ['pull a: x', 'pull b: x', 'pull c: x', 'pull d: x', 'push: x'],
        last_sync: at(60),
      },
      [
        '4 changes waiting for the server',
        'The last sync failed',
        'Server not reachable',
        'Last error: pull a: x',
        'Last error: pull b: x',
        'Last error: pull c: x',
        'and 2 more errors',
      ],
      'failing',
      'danger',
      ['4'],
    ],
    [
      'a failed pull-only pass while reachable',
      { last_error: 'pull items: boom', last_sync: at(7200) },
      ['The last sync failed', 'Last sync 2h ago', 'Last error: pull items: boom'],
      'failing',
      'danger',
      [],
    ],
    [
      'the offline switch is a state of its own',
      { force_offline: true, pending: 2, last_run_failed: true, last_sync: at(5) },
      ['Working offline', '2 changes waiting for the server', 'Last sync 5s ago'],
      'offline',
      'warning',
      ['2'],
    ],
    [
      'a renewal that failed asks for a new sign-in',
      { needs_sign_in: true, pending: 1, last_sync: at(5) },
      ['Sign in again to keep syncing', '1 change waiting for the server', 'Last sync 5s ago'],
      'sign-in',
      'danger',
      ['1'],
    ],
    [
      'a first download with a known total',
      { never_pulled: ['contacts'], downloaded: 1234, download_total: 5000 },
      ['Downloading your books… 1,234 of 5,000 records', 'Last sync never'],
      'downloading',
      'info',
      [],
    ],
    [
      'a first download without a total',
      { never_pulled: ['contacts'], downloaded: 1, last_sync: at(5) },
      ['Downloading your books… 1 record so far', 'Last sync 5s ago'],
      'downloading',
      'info',
      [],
    ],
    [
      'an answer without the newer members',
      { refused: undefined, last_run_failed: undefined, pending: 2 } as Partial<SyncStatus>,
      ['2 changes waiting for the server', 'Last sync never'],
      'waiting',
      'warning',
      ['2'],
    ],
  ])('%s', (_name, change, lines, state, colour, badges) => {
    const s = syncIndicatorState({ ...base, ...change }, now);
    expect(s.lines).toEqual(lines);
    expect(s.state).toBe(state);
    expect(s.colour).toBe(colour);
    expect(s.badges.map((b) => b.text)).toEqual(badges);
  });

  it('names the back-off deadline while it lies ahead', () => {
    const next = new Date(now + 40_000).toISOString();
    const waiting = { ...base, pending: 1, last_run_failed: true, next_attempt: next };
    expect(syncIndicatorState(waiting, now).lines).toContain(
      `Next try at ${new Date(next).toLocaleTimeString()}`,
    );
    const passed = { ...waiting, next_attempt: new Date(now - 1000).toISOString() };
    expect(syncIndicatorState(passed, now).lines.some((l) => l.startsWith('Next try'))).toBe(false);
  });

  it('picks the icon', () => {
    const icon = (change: Partial<SyncStatus>) => syncIndicatorState({ ...base, ...change }).icon;
    expect(icon({ reachable: false, pending: 2, last_run_failed: true })).toBe('cloud-off');
    expect(icon({ force_offline: true })).toBe('cloud-off');
    expect(icon({ refused: 1, pending: 1 })).toBe('alert');
    expect(icon({ never_pulled: ['items'] })).toBe('download');
    expect(icon({ last_sync: new Date().toISOString() })).toBe('check');
    expect(icon({ pending: 2 })).toBe('refresh');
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
    expect(offlineSwitchDetail({ ...base, pending: 3, refused: 2 }, time)).toBe(
      '2 changes refused by the server',
    );
    expect(offlineSwitchDetail({ ...base, last_run_failed: true, last_sync: 'x' }, time)).toBe(
      'The last sync failed',
    );
  });

  it('labels the title-bar button with the summary', async () => {
    host.status = { ...base, pending: 2, rejected_docs: 3, reachable: false };
    const onOpen = vi.fn();
    render(<SyncIndicator onOpen={onOpen} />);
    const button = await screen.findByRole('button', {
      name: '2 changes waiting for the server. 3 document changes refused by the server. Server not reachable',
    });
    expect(button).toHaveAttribute('data-colour', 'danger');
    expect(button).toHaveTextContent('23!');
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

describe('title bar dot', () => {
  const synced = { ...base, last_sync: new Date().toISOString() };

  it.each<[string, SyncStatus, string]>([
    ['synced', synced, 'success'],
    ['a change waiting', { ...synced, pending: 1 }, 'warning'],
    ['a refused change', { ...synced, pending: 1, refused: 1 }, 'danger'],
    ['a failed run', { ...synced, last_run_failed: true }, 'danger'],
    ['working offline', { ...synced, force_offline: true }, 'warning'],
    ['never synced', base, 'muted'],
  ])('inside the desktop window is green only when synced: %s', async (_name, status, tone) => {
    server.use(http.get(`${API}/health`, () => HttpResponse.json({})));
    render(<ConnectionDot sync={syncIndicatorState(status)} />);
    const dot = await screen.findByRole('status', { name: 'Connected' });
    await waitFor(() => expect(dot).toHaveAttribute('data-tone', tone));
    // Never a CSS animation: in the software-drawn window it repaints sixty times a second.
    expect((dot.firstElementChild as HTMLElement).className).not.toMatch(/animate-/);
  });

  // Whether the dot is dimmed after each blink step, from the change of colour on.
  const blinks = (dot: HTMLElement, steps: number) => {
    const seen: boolean[] = [];
    for (let i = 0; i < steps; i++) {
      act(() => void vi.advanceTimersByTime(BLINK_STEP_MS));
      seen.push(dot.firstElementChild!.hasAttribute('data-dim'));
    }
    return seen;
  };

  it('blinks a few times when its colour changes, then stays still', async () => {
    server.use(http.get(`${API}/health`, () => HttpResponse.json({})));
    const view = render(<ConnectionDot sync={syncIndicatorState(synced)} />);
    const dot = await screen.findByRole('status', { name: 'Connected' });
    await waitFor(() => expect(dot).toHaveAttribute('data-tone', 'success'));
    vi.useFakeTimers();
    expect(blinks(dot, 3)).toEqual([false, false, false]);
    view.rerender(<ConnectionDot sync={syncIndicatorState({ ...synced, pending: 1 })} />);
    expect(dot).toHaveAttribute('data-tone', 'warning');
    const once = [true, false, true, false, true, false];
    expect(once).toHaveLength(BLINK_STEPS);
    expect(blinks(dot, BLINK_STEPS + 4)).toEqual([...once, false, false, false, false]);
    // A new colour blinks again, also when it comes in the middle of the blinks.
    view.rerender(
      <ConnectionDot sync={syncIndicatorState({ ...synced, refused: 1, pending: 1 })} />,
    );
    expect(blinks(dot, 2)).toEqual([true, false]);
    view.rerender(<ConnectionDot sync={syncIndicatorState({ ...synced, pending: 1 })} />);
    expect(blinks(dot, BLINK_STEPS + 2)).toEqual([...once, false, false]);
    expect(dot.getAttribute('title')).toMatch(/\nChanges waiting for the server$/);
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

import { afterEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('./bridge');

/** Loads a fresh copy of the bridge client, with or without a host object present. */
async function loadBridge(app?: Record<string, (...args: unknown[]) => Promise<unknown>>) {
  vi.resetModules();
  if (app) window.go = { main: { App: app } };
  else delete window.go;
  const mod: Bridge = await import('./bridge');
  return mod;
}

afterEach(() => {
  delete window.go;
});

describe('in a plain browser', () => {
  it('falls back for the host group', async () => {
    const b = await loadBridge();
    expect(b.hasDesktop()).toBe(false);
    expect(await b.getSyncStatus()).toStrictEqual({
      reachable: true,
      force_offline: false,
      auto_sync: true,
      syncing: false,
      pending: 0,
    });
    expect(await b.getToken('access_token')).toBe('');
    await b.setToken('access_token', 'abc');
    expect(localStorage.getItem('access_token')).toBe('abc');
    expect(await b.getToken('access_token')).toBe('abc');
    await b.deleteToken('access_token');
    expect(await b.getToken('access_token')).toBe('');
    expect(await b.getAppVersion()).toBe('0.1.0-dev');
    expect(await b.getSyncTables()).toEqual([]);
    expect(await b.getQueuedCommands()).toEqual([]);
    expect(await b.flushCommands()).toEqual({ applied: 0, rejected: 0 });
    expect(await b.syncNow()).toBeNull();
    await expect(b.syncAfterSignIn()).resolves.toBeUndefined();
    expect(await b.chooseFolder('x')).toBeNull();
    expect(await b.updatesConfigured()).toBe(false);
    await expect(b.minimise()).resolves.toBeUndefined();
  });

  it('refuses what needs the host', async () => {
    const b = await loadBridge();
    await expect(b.queueCommands([])).rejects.toThrow('Queuing needs the desktop app');
    await expect(b.checkForUpdate()).rejects.toThrow(
      'Updates are only available in the desktop app.',
    );
    await expect(b.installUpdate()).rejects.toThrow(
      'Updates are only available in the desktop app.',
    );
    await expect(b.LocalList('accounts')).rejects.toThrow(b.DESKTOP_RUNTIME_REQUIRED);
    await expect(b.Sync(['accounts'])).rejects.toThrow(b.DESKTOP_RUNTIME_REQUIRED);
    expect(await b.GetPendingChanges()).toEqual([]);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'darwin'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['', 'windows'],
  ])('platform of %j is %s', async (ua, platform) => {
    const b = await loadBridge();
    expect(b.platformFromUserAgent(ua)).toBe(platform);
  });

  it('downloads a file under the suggested name and resolves with it', async () => {
    const b = await loadBridge();
    const create = vi.fn(() => 'blob:1');
    const revoke = vi.fn();
    Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
    const clicks: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      clicks.push(this.download);
    });
    const name = await b.saveFile('Save', 'report.pdf', new Uint8Array([1, 2]), 'application/pdf');
    expect(name).toBe('report.pdf');
    expect(clicks).toEqual(['report.pdf']);
    expect(revoke).toHaveBeenCalledWith('blob:1');
    const blob = (create.mock.calls[0] as unknown as [Blob])[0];
    expect(blob.type).toBe('application/pdf');
  });
});

describe('in the desktop window', () => {
  function hostWith(overrides: Record<string, (...args: unknown[]) => Promise<unknown>>) {
    const calls: [string, unknown[]][] = [];
    const app = new Proxy(overrides, {
      get(target, method: string) {
        return (...args: unknown[]) => {
          calls.push([method, args]);
          return method in target ? target[method](...args) : Promise.resolve(null);
        };
      },
    });
    return { app, calls };
  }

  it('forwards calls to the host with positional arguments', async () => {
    const { app, calls } = hostWith({ GetToken: async () => 'tok' });
    const b = await loadBridge(app);
    expect(b.hasDesktop()).toBe(true);
    expect(await b.getToken('access_token')).toBe('tok');
    await b.setToken('refresh_token', 'r');
    await b.setOfflineMode(true);
    await b.LocalUpdate('accounts', 'id1', { name: 'x' });
    await b.ResolveConflict('contacts', 'id2', { a: 1 }, 7);
    expect(calls).toEqual([
      ['GetToken', ['access_token']],
      ['SetToken', ['refresh_token', 'r']],
      ['SetOfflineMode', [true]],
      ['LocalUpdate', ['accounts', 'id1', { name: 'x' }]],
      ['ResolveConflict', ['contacts', 'id2', { a: 1 }, 7]],
    ]);
    expect(localStorage.getItem('refresh_token')).toBeNull();
  });

  it('renews the session and starts the first sync through the host', async () => {
    const { app, calls } = hostWith({ RefreshSession: async () => ({ access_token: 'new' }) });
    const b = await loadBridge(app);
    expect(await b.refreshSession()).toBe('new');
    await b.syncAfterSignIn();
    expect(calls).toEqual([
      ['RefreshSession', []],
      ['SyncAfterSignIn', []],
    ]);
  });

  it('passes host errors through unchanged', async () => {
    const { app } = hostWith({
      LocalList: async () => {
        throw new Error('sync engine not initialized');
      },
    });
    const b = await loadBridge(app);
    await expect(b.LocalList('accounts')).rejects.toThrow('sync engine not initialized');
  });

  it('turns empty and null answers into null or empty lists', async () => {
    const { app } = hostWith({
      SaveFile: async () => '',
      ChooseFolder: async () => '',
      GetQueuedCommands: async () => null,
      GetPendingChanges: async () => null,
      LocalList: async () => null,
    });
    const b = await loadBridge(app);
    expect(await b.saveFile('t', 'a.txt', new Uint8Array([65]), 'text/plain')).toBeNull();
    expect(await b.chooseFolder('t')).toBeNull();
    expect(await b.getQueuedCommands()).toEqual([]);
    expect(await b.GetPendingChanges()).toEqual([]);
    expect(await b.LocalList('items')).toEqual([]);
  });

  it('sends large files as the same base64 as a one-shot encoding', async () => {
    const { app, calls } = hostWith({ SaveFile: async () => '/tmp/out.bin' });
    const b = await loadBridge(app);
    const bytes = new Uint8Array(100_000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) % 256;
    expect(await b.saveFile('Save', 'out.bin', bytes.buffer, 'application/octet-stream')).toBe(
      '/tmp/out.bin',
    );
    const [, args] = calls[0];
    expect(args.slice(0, 2)).toEqual(['Save', 'out.bin']);
    expect(args[2]).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('decodeOutboxData', () => {
  it.each<[string, string | null | undefined, unknown]>([
    ['plain JSON', '{"name":"Acme"}', { name: 'Acme' }],
    ['base64 of JSON', Buffer.from('{"name":"Zoë"}').toString('base64'), { name: 'Zoë' }],
    ['garbage', '%%%not json', null],
    ['base64 of garbage', Buffer.from('nope').toString('base64'), null],
    ['empty', '', null],
    ['absent', null, null],
    ['undefined', undefined, null],
  ])('%s', async (_name, input, expected) => {
    const b = await loadBridge();
    expect(b.decodeOutboxData(input)).toEqual(expected);
  });
});

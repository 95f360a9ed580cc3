// What every end-to-end file sets up around its flows: a throwaway home for the bridge harness,
// the harness itself once its engine has opened, and the orderly shut-down of all of it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Harness } from './harness.mjs';
import { waitFor } from './ports.mjs';

export function makeHome(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/**
 * Starts the harness with its store and keyring files in `home`, talking to `api`. There is no
 * session bus, so tokens go to the passphrase-protected files, as on a desktop without one.
 */
export async function openHarness(bridge, home, api, extraEnv = {}) {
  const harness = new Harness(bridge, {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_RUNTIME_DIR: home,
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
    CORBELLANE_KEYRING_PASSPHRASE: 'e2e-only-passphrase',
    VITE_API_URL: api,
    ...extraEnv,
  });
  await waitFor(async () => (await harness.call('GetSyncStatus')).device_id, {
    what: 'the engine to open',
  });
  return harness;
}

/** Stops whatever was started, in reverse order; missing pieces are skipped. */
export async function closeAll({ browser, harness, site, server, home }) {
  await browser?.close();
  await harness?.stop();
  await site?.stop();
  await server?.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
}

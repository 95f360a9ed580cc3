// Starts the reference accounting server on a free loopback port with a fresh data folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort, waitFor } from './ports.mjs';

export async function startServer(binary, { env = {} } = {}) {
  const port = await freePort();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-e2e-server-'));
  const child = spawn(binary, ['--data-dir', dataDir, '--listen', `127.0.0.1:${port}`], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const errors = [];
  child.stderr.on('data', (d) => errors.push(String(d)));
  const api = `http://127.0.0.1:${port}/api`;
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`server exited: ${errors.join('')}`);
      const r = await fetch(`${api}/v1/setup/status`);
      return r.ok;
    },
    { what: 'the reference server' },
  );
  return {
    api,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.on('exit', r));
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

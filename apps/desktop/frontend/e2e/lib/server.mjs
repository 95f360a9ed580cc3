// Starts the reference accounting server on a free loopback port with a fresh data folder.
// halt() stops it and keeps its books; resume() starts it again on the same port.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort, waitFor } from './ports.mjs';

export async function startServer(binary, { env = {} } = {}) {
  const port = await freePort();
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corb-e2e-server-'));
  const api = `http://127.0.0.1:${port}/api`;
  let child = null;
  const errors = [];

  async function launch() {
    child = spawn(binary, ['--data-dir', dataDir, '--listen', `127.0.0.1:${port}`], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const started = child;
    started.stderr.on('data', (d) => errors.push(String(d)));
    await waitFor(
      async () => {
        if (started.exitCode !== null) throw new Error(`server exited: ${errors.join('')}`);
        const r = await fetch(`${api}/v1/setup/status`);
        return r.ok;
      },
      // Seeding the demo company takes a while on a busy machine.
      { what: 'the reference server', timeoutMs: 60000 },
    );
  }

  async function halt() {
    const running = child;
    child = null;
    if (running && running.exitCode === null) {
      running.kill('SIGTERM');
      await new Promise((r) => running.on('exit', r));
    }
  }

  await launch();
  return {
    api,
    port,
    dataDir,
    halt,
    resume: launch,
    async stop() {
      await halt();
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

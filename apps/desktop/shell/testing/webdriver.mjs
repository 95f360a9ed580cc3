// A minimal W3C WebDriver client for WebKitWebDriver driving corbellane-app (Node 20, no
// packages). The driver starts the program itself from the session's browser options.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Removes a program's home folder after a run. The web view's helper processes can still be
 * writing caches into it for a moment after the driver is gone, so a folder that is not empty
 * yet is tried again instead of failing a run whose checks all passed.
 */
export function removeHome(dir) {
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

export async function startDriver({ env = process.env } = {}) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) return { base, proc };
    } catch {}
    await sleep(100);
  }
  proc.kill();
  throw new Error('WebKitWebDriver did not start');
}

async function request(method, url, body) {
  const r = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await r.json();
  if (!r.ok) throw new Error(`${method} ${url}: ${r.status} ${JSON.stringify(json.value)}`);
  return json.value;
}

export class Session {
  constructor(base, id) {
    this.url = `${base}/session/${id}`;
  }

  static async create(base, binary) {
    const caps = {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } },
      },
    };
    const value = await request('POST', `${base}/session`, caps);
    return new Session(base, value.sessionId);
  }

  execute(script, args = []) {
    return request('POST', `${this.url}/execute/sync`, { script, args });
  }

  // The script's last argument is the callback that delivers its result.
  executeAsync(script, args = []) {
    return request('POST', `${this.url}/execute/async`, { script, args });
  }

  setScriptTimeout(ms) {
    return request('POST', `${this.url}/timeouts`, { script: ms });
  }

  title() {
    return request('GET', `${this.url}/title`);
  }

  url_() {
    return request('GET', `${this.url}/url`);
  }

  async screenshot() {
    return Buffer.from(await request('GET', `${this.url}/screenshot`), 'base64');
  }

  close() {
    return request('DELETE', this.url).catch(() => {});
  }
}

// Waits until fn() returns a truthy value, polling every 50 ms. A timeout names the last
// failure of fn(), if any: a script that kept failing reads differently from one that kept
// finding nothing.
export async function waitFor(fn, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  let failure;
  for (;;) {
    const v = await fn().catch((e) => {
      failure = e;
      return undefined;
    });
    if (v) return v;
    if (Date.now() > end) {
      throw new Error(
        `timed out waiting for ${what}${failure ? ` (last: ${failure.message})` : ''}`,
      );
    }
    await sleep(50);
  }
}

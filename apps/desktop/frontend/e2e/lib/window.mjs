// Element commands for the real desktop window (corbellane-app through WebKitWebDriver): find by
// script, click, type, read the page, call the bridge, and place the window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { removeHome, Session, startDriver, waitFor } from '../../../shell/testing/webdriver.mjs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function request(method, url, body) {
  const r = await fetch(url, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await r.json();
  if (!r.ok) throw new Error(`${method} ${url}: ${r.status} ${JSON.stringify(json.value)}`);
  return json.value;
}

/**
 * The program's environment for one window run: a private home and configuration folder, the
 * file keyring (no session bus, so nothing reaches the user's own keyring), automation on, and
 * the server at `api`.
 */
export function windowEnv(home, api) {
  const env = {
    ...process.env,
    CORBELLANE_AUTOMATION: '1',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_RUNTIME_DIR: home,
    CORBELLANE_KEYRING_PASSPHRASE: 'window-test-only',
    VITE_API_URL: api,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return env;
}

/**
 * Starts WebKitWebDriver with the program and waits until its page has loaded. The driver is
 * stopped again when the program cannot be started, so the caller only owns what it got back.
 */
export async function openWindow(binary, env, { scriptTimeout = 30000 } = {}) {
  const started = await startDriver({ env });
  let session;
  try {
    session = await Session.create(started.base, binary);
    await session.setScriptTimeout(scriptTimeout);
  } catch (e) {
    if (session) await session.close().catch(() => undefined);
    started.proc.kill();
    throw e;
  }
  const w = new Window(session);
  await waitFor(
    async () => (await session.execute('return document.readyState')) === 'complete',
    20000,
    'the page to load',
  );
  return { driver: started.proc, session, w };
}

export class Window {
  constructor(session) {
    this.session = session;
  }

  // The first element the script returns, waiting until there is one. The ceiling is generous:
  // on a loaded machine the page can take long to answer, and a wait ends as soon as it holds.
  async find(script, args, what, ms = 60000) {
    return waitFor(
      async () => {
        const found = await this.session.execute(script, args);
        return found && found[ELEMENT] ? found : null;
      },
      ms,
      what,
    );
  }

  byLabel(label) {
    return this.find(
      `const l = [...document.querySelectorAll('label')].find((x) => x.textContent.trim() === arguments[0]);
       return l ? document.getElementById(l.htmlFor) : document.querySelector('[aria-label="' + arguments[0] + '"]');`,
      [label],
      `the field ${label}`,
    );
  }

  byText(selector, text, ms) {
    return this.find(
      `return [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.trim() === arguments[1]) || null;`,
      [selector, text],
      `${selector} "${text}"`,
      ms,
    );
  }

  click(el) {
    return request('POST', `${this.session.url}/element/${el[ELEMENT]}/click`, {});
  }

  clear(el) {
    return request('POST', `${this.session.url}/element/${el[ELEMENT]}/clear`, {});
  }

  type(el, text) {
    return request('POST', `${this.session.url}/element/${el[ELEMENT]}/value`, { text });
  }

  /**
   * Replaces the text of the field that `findField` answers. A page drawn again (a route that has
   * just changed, say) can replace the field between finding and typing; it is then found again.
   */
  async replaceText(findField, text) {
    for (let attempt = 1; ; attempt++) {
      const field = await findField();
      try {
        await this.clear(field);
        await this.type(field, text);
        return field;
      } catch (err) {
        if (attempt >= 5 || !String(err.message).includes('stale element')) throw err;
      }
    }
  }

  async choose(label, option) {
    await this.click(await this.byLabel(label));
    await this.click(await this.byText('[role="option"]', option));
  }

  text() {
    return this.session.execute('return document.body.innerText');
  }

  async waitText(text, ms = 60000) {
    return waitFor(async () => (await this.text()).includes(text), ms, `the text "${text}"`);
  }

  hash() {
    return this.session.execute('return location.hash');
  }

  bridge(method, ...args) {
    return this.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.go.main.App[arguments[0]](...arguments[1]).then((r) => done({ r }), (e) => done({ e: String(e) }));`,
      [method, args],
    );
  }

  /** Stores the sign-in tokens in the credential store and pulls the books at once. */
  async signIn(tokens) {
    for (const [key, value] of Object.entries(tokens).filter(([k]) => k.endsWith('_token'))) {
      const set = await this.bridge('SetToken', key, value);
      assert.ok(!set.e, `SetToken ${key}: ${set.e}`);
    }
    // Fetch the books now rather than at the next 30-second pass.
    const synced = await this.bridge('SyncNow');
    assert.ok(!synced.e, `SyncNow: ${synced.e}`);
  }

  setSize(width, height) {
    return request('POST', `${this.session.url}/window/rect`, { width, height, x: 0, y: 0 });
  }

  key(value) {
    return request('POST', `${this.session.url}/actions`, {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value },
            { type: 'keyUp', value },
          ],
        },
      ],
    });
  }
}

/**
 * Tells why a window flow failed: the message, a screenshot `<name>-failure.png` in `shots` and
 * the page's text (what the window showed is usually the fastest clue).
 */
export async function reportFailure(session, shots, name, error) {
  console.log(`FAIL ${error.message}`);
  if (!session) return;
  fs.mkdirSync(shots, { recursive: true });
  const failure = await session.screenshot().catch(() => null);
  if (failure) fs.writeFileSync(path.join(shots, `${name}-failure.png`), failure);
  console.log(await session.execute('return document.body.innerText').catch(() => ''));
}

/** Ends a window flow: the session, the driver, the server and the program's home. */
export async function closeWindowRun({ session, driver, server, home }) {
  if (session) await session.close();
  driver?.kill();
  await server.stop();
  removeHome(home);
}

// Chromium through playwright-core, with the host's bridge object defined in every page and each
// call forwarded to the bridge harness.
import fs from 'node:fs';
import { chromium } from 'playwright-core';

// The host's method names, from the interface's contract with the host (whose tests hold it to
// the dispatcher's own list).
const contract = fs.readFileSync(
  new URL('../../src/lib/bridgeMethods.ts', import.meta.url),
  'utf8',
);
export const BRIDGE_METHODS = [
  ...contract.slice(contract.indexOf('BRIDGE_METHODS = [')).matchAll(/'([A-Za-z]+)'/g),
].map((m) => m[1]);

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
  });
}

/**
 * A page whose window.go.main.App forwards to the harness. CloseWindow is recorded instead of
 * forwarded: in the harness it ends the process.
 */
export async function desktopPage(
  browser,
  harness,
  apiUrl,
  { viewport = { width: 1280, height: 800 } } = {},
) {
  const context = await browser.newContext({ viewport });
  const closed = [];
  await context.exposeBinding('__corbBridgeCall', async (_source, method, args) => {
    if (method === 'CloseWindow') {
      closed.push(Date.now());
      return null;
    }
    return harness.call(method, args);
  });
  await context.addInitScript(
    ({ methods, api }) => {
      const App = {};
      for (const name of methods) {
        App[name] = (...args) => window.__corbBridgeCall(name, args);
      }
      window.go = { main: { App } };
      window.__CORB_API_URL__ = api;
    },
    { methods: BRIDGE_METHODS, api: apiUrl },
  );
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  return { context, page, problems, closed };
}

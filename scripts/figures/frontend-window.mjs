// Time from navigation to the sign-in form being interactive, in the real window: the program
// under the caller's X display, driven through WebKitWebDriver. The interface marks the moment
// its sign-in form is mounted with its handlers ("corb:sign-in-interactive"); the figure is that
// mark's time since the navigation started. Usage: node frontend-window.mjs <corbellane-app> [runs]
import { startDriver, Session, waitFor } from '../../apps/desktop/shell/testing/webdriver.mjs';

const [binary, runsText = '5'] = process.argv.slice(2);
const runs = Number(runsText);
const env = { ...process.env, CORBELLANE_AUTOMATION: '1' };
const { base, proc } = await startDriver({ env });

const MARK =
  "const m = performance.getEntriesByName('corb:sign-in-interactive')[0];" +
  'if (!m) return null;' +
  "const nav = performance.getEntriesByType('navigation')[0];" +
  'return { interactive: m.startTime, domContentLoaded: nav ? nav.domContentLoadedEventEnd : null };';

const cold = [];
const reload = [];
let session;
try {
  for (let i = 0; i < runs; i++) {
    session = await Session.create(base, binary);
    const first = await waitFor(() => session.execute(MARK), 30000, 'the sign-in form');
    cold.push(first);
    // A reload in the same window: the program and web process are already running.
    await session.execute('window.__corbFigureOld = true; location.reload()');
    reload.push(
      await waitFor(
        () => session.execute(`if (window.__corbFigureOld) return null; ${MARK}`),
        30000,
        'the sign-in form again',
      ),
    );
    await session.close();
    session = null;
  }
} finally {
  if (session) await session.close();
  proc.kill();
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const line = (what, samples) => {
  const t = samples.map((s) => s.interactive);
  const d = samples.map((s) => s.domContentLoaded).filter((x) => x !== null);
  console.log(
    `${what}: sign-in form interactive after ${median(t).toFixed(0)} ms (median of ${t.length}; ` +
      `min ${Math.min(...t).toFixed(0)}, max ${Math.max(...t).toFixed(0)}); ` +
      `DOMContentLoaded ${d.length ? median(d).toFixed(0) : '?'} ms`,
  );
};
line('first page of a fresh program', cold);
line('reload in a running window', reload);

// The small steps every real-window flow repeats: open a route, fill a labelled field, find a
// control inside the open dialog, wait for a dialog to go, and keep a screenshot.
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from '../../../shell/testing/webdriver.mjs';

/** Steps bound to one window `w`; screenshots go to `shots` as `<prefix>-<name>.png`. */
export function steps(w, shots, prefix) {
  const session = w.session;
  fs.mkdirSync(shots, { recursive: true });
  return {
    async shot(name) {
      // The picture is taken from what the view last painted, which can trail the page: two
      // animation frames make sure what was just typed or chosen has been drawn.
      await session.executeAsync(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
      );
      fs.writeFileSync(path.join(shots, `${prefix}-${name}.png`), await session.screenshot());
    },

    go(route) {
      return session.execute('location.hash = arguments[0]', [`#${route}`]);
    },

    /** Clicks `el` after scrolling it into view, as a person scrolls a wide table to reach it. */
    async press(el) {
      await session.execute(
        "arguments[0].scrollIntoView({ block: 'nearest', inline: 'nearest' })",
        [el],
      );
      await w.click(el);
    },

    async fill(label, text) {
      const field = await w.byLabel(label);
      await w.click(field);
      await w.clear(field);
      await w.type(field, text);
    },

    /** The element matching `selector` whose trimmed text (or aria-label) is `text`, in `scope`. */
    inside(scope, selector, text, ms) {
      return w.find(
        `return [...document.querySelectorAll(arguments[0] + ' ' + arguments[1])]
           .find((x) => x.textContent.trim() === arguments[2] || x.getAttribute('aria-label') === arguments[2]) || null;`,
        [scope, selector, text],
        `${selector} "${text}" in ${scope}`,
        ms,
      );
    },

    /** Waits until nothing matches `selector` any more. */
    gone(selector, what = selector) {
      return waitFor(
        async () =>
          !(await session.execute('return !!document.querySelector(arguments[0])', [selector])),
        60000,
        `${what} to go`,
      );
    },

    /** Whether a button reading `text` is shown now. */
    hasButton(text) {
      return session.execute(
        `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0]);`,
        [text],
      );
    },
  };
}

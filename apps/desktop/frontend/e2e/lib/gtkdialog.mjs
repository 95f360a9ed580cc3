// Answers the program's own GTK save dialog from outside, as a person would with the keyboard:
// xdotool on the same X display finds the dialog by its title, focuses it, types the full path
// into the name box and presses Enter. WebDriver cannot reach native dialogs, so without this a
// file saved from the window could not be checked.
import { spawn } from 'node:child_process';

/** Runs xdotool with `args`; resolves with its output, rejects when it fails or outlasts `ms`. */
function xdotool(args, ms = 60000) {
  return new Promise((resolve, reject) => {
    const child = spawn('xdotool', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), ms);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      if (code === 0) resolve(out.trim());
      else
        reject(
          new Error(
            `xdotool ${args.join(' ')}: ${signal ? `stopped (${signal}) after ${ms} ms` : `exit ${code}`} ${err.trim()}`,
          ),
        );
    });
  });
}

/** Escapes a title for the regular expression xdotool matches window names with. */
export const exactly = (text) => `^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;

/**
 * Waits for the visible window titled `title` exactly (the save dialog), then saves to `file`,
 * which must not exist yet (an existing file would raise GTK's overwrite question instead).
 */
export async function answerSaveDialog(title, file) {
  // "search --sync" waits until the dialog is mapped; the first match is the dialog itself.
  const ids = await xdotool(['search', '--sync', '--onlyvisible', '--name', exactly(title)]);
  const id = ids.split('\n')[0];
  // There is no window manager under Xvfb: the dialog gets the keyboard by a direct focus.
  await xdotool(['windowfocus', '--sync', id]);
  // The name box has the focus with the suggested name selected; a full path replaces it.
  await xdotool(['key', '--clearmodifiers', 'ctrl+a']);
  await xdotool(['type', '--clearmodifiers', '--delay', '5', file]);
  await xdotool(['key', '--clearmodifiers', 'Return']);
}

import { describe, expect, it } from 'vitest';
import { keyHint } from './keyHints';

describe('key hints', () => {
  it.each([
    ['mod+k', 'linux', 'Ctrl+K'],
    ['mod+k', 'windows', 'Ctrl+K'],
    ['mod+k', 'darwin', '⌘K'],
    ['mod+,', 'linux', 'Ctrl+,'],
    ['mod+,', 'darwin', '⌘,'],
    ['mod+shift+p', 'linux', 'Ctrl+Shift+P'],
    ['mod+shift+p', 'darwin', '⌘⇧P'],
    ['mod+Enter', 'linux', 'Ctrl+Enter'],
  ])('%s on %s is %s', (combo, platform, hint) => {
    expect(keyHint(combo, platform)).toBe(hint);
  });
});

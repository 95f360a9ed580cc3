// How a key combination is named to the user: with the Command sign on macOS, with "Ctrl" on
// Windows and Linux, where Ctrl is the key that works.
import { useEffect, useState } from 'react';
import { getPlatform } from './bridge';

/** "mod+k" on macOS: "⌘K"; elsewhere "Ctrl+K". Shift and Alt are named too. */
export function keyHint(combo: string, platform: string): string {
  const parts = combo.split('+');
  const key = parts[parts.length - 1];
  const mods = parts.slice(0, -1).map((m) => m.toLowerCase());
  const shown = key.length === 1 ? key.toUpperCase() : key;
  if (platform === 'darwin') {
    const signs = { mod: '⌘', shift: '⇧', alt: '⌥' } as Record<string, string>;
    return mods.map((m) => signs[m] ?? m).join('') + shown;
  }
  const names = { mod: 'Ctrl', shift: 'Shift', alt: 'Alt' } as Record<string, string>;
  return [...mods.map((m) => names[m] ?? m), shown].join('+');
}

let asked: Promise<string> | null = null;

/** The host's platform, asked once per page; "windows" (Ctrl keys) until it answers. */
export function usePlatform(): string {
  const [platform, setPlatform] = useState('windows');
  useEffect(() => {
    let live = true;
    asked ??= getPlatform().catch(() => 'windows');
    void asked.then((p) => {
      if (live) setPlatform(p);
    });
    return () => {
      live = false;
    };
  }, []);
  return platform;
}

/** The hint of a combination on this computer. */
export function useKeyHint(combo: string): string {
  return keyHint(combo, usePlatform());
}

// Global key combinations such as "mod+k" or "mod+shift+p".
import { useEffect, useRef } from 'react';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** Whether a key press matches a combination: "mod" is Ctrl or Command, shift and alt exact. */
export function matchesCombo(combo: string, event: KeyLike): boolean {
  const parts = combo.toLowerCase().split('+');
  const key = parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1));
  if (event.key.toLowerCase() !== key) return false;
  if (event.shiftKey !== mods.has('shift')) return false;
  if (event.altKey !== mods.has('alt')) return false;
  if (mods.has('mod') && !(event.ctrlKey || event.metaKey)) return false;
  return true;
}

export type ShortcutMap = Record<string, (event: KeyboardEvent) => void>;

/** Registers combinations on the window for as long as the component is shown. */
export function useShortcuts(map: ShortcutMap, enabled = true): void {
  const ref = useRef(map);
  ref.current = map;
  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      for (const [combo, run] of Object.entries(ref.current)) {
        if (matchesCombo(combo, event)) {
          event.preventDefault();
          run(event);
          return;
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled]);
}

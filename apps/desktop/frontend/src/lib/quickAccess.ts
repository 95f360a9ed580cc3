// Quick-access preferences: where the floating button sits and which shortcut tiles it offers.
import {
  CirclePlus,
  House,
  LayoutGrid,
  Link2,
  MessageSquare,
  RefreshCw,
  type LucideIcon,
} from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { NAVIGATION, manageSection, type NavItem } from './navigation';

export const QUICK_ACCESS_KEY = 'velk-quick-access';
export const QUICK_ACCESS_EVENT = 'velk-quick-access-changed';
export const MAX_TILES = 10;

export type QuickAccessPosition = 'bottom-left' | 'bottom-center' | 'bottom-right';

export const POSITIONS: { key: QuickAccessPosition; label: string; hint: string }[] = [
  { key: 'bottom-left', label: 'Bottom left', hint: 'Overlaps the sidebar' },
  { key: 'bottom-center', label: 'Bottom center', hint: 'Centered' },
  { key: 'bottom-right', label: 'Bottom right', hint: 'Default' },
];

export interface CustomLink {
  label: string;
  to: string;
}

export interface QuickAccessPrefs {
  position: QuickAccessPosition;
  hidden: string[];
  custom: CustomLink[];
}

export const DEFAULT_PREFS: QuickAccessPrefs = { position: 'bottom-right', hidden: [], custom: [] };

export interface Tile {
  key: string;
  label: string;
  description: string;
  to: string;
  icon: LucideIcon;
  custom: boolean;
}

function newRecordTile(item: NavItem): Tile {
  const singular = item.singular ?? item.label;
  return {
    key: `res:${item.to}`,
    label: `New ${singular}`,
    description: `Create a new ${singular.toLowerCase()}`,
    to: `${item.to}/new`,
    icon: item.icon ?? CirclePlus,
    custom: false,
  };
}

/**
 * The tile catalogue, in order. There is no blog in this product, so the "New blog post" tile is
 * left out; "new record" tiles of screens without a new page are redirected by the route table.
 */
export function tileCatalogue(sections = NAVIGATION): Tile[] {
  return [
    { key: 'nav:dashboard', label: 'Dashboard', description: 'Overview & metrics', to: '/app', icon: House, custom: false },
    { key: 'nav:sync', label: 'Sync', description: 'Offline status & pending changes', to: '/app/sync', icon: RefreshCw, custom: false },
    { key: 'nav:hub', label: 'System Hub', description: 'Jobs, files, security & more', to: '/app/system', icon: LayoutGrid, custom: false },
    ...manageSection(sections).map(newRecordTile),
    { key: 'sys:ticket', label: 'New ticket', description: 'Open a support ticket', to: '/app/system/support', icon: MessageSquare, custom: false },
  ]; // prettier-ignore
}

/** Reads stored preferences; unreadable text gives the defaults, members override one by one. */
export function parsePrefs(text: string | null): QuickAccessPrefs {
  if (!text) return { ...DEFAULT_PREFS };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return { ...DEFAULT_PREFS };
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { ...DEFAULT_PREFS };
  const s = stored as Record<string, unknown>;
  const position = POSITIONS.some((p) => p.key === s.position)
    ? (s.position as QuickAccessPosition)
    : 'bottom-right';
  const hidden = Array.isArray(s.hidden)
    ? s.hidden.filter((k): k is string => typeof k === 'string')
    : [];
  const custom = Array.isArray(s.custom)
    ? s.custom
        .filter(
          (c): c is CustomLink =>
            !!c &&
            typeof c === 'object' &&
            typeof (c as CustomLink).label === 'string' &&
            typeof (c as CustomLink).to === 'string',
        )
        .map((c) => ({ label: c.label, to: c.to }))
    : [];
  return { position, hidden, custom };
}

export function loadPrefs(): QuickAccessPrefs {
  try {
    return parsePrefs(localStorage.getItem(QUICK_ACCESS_KEY));
  } catch {
    return { ...DEFAULT_PREFS };
  }
}

export function savePrefs(prefs: QuickAccessPrefs): void {
  try {
    localStorage.setItem(QUICK_ACCESS_KEY, JSON.stringify(prefs));
  } catch {
    // Without storage the change lasts until the page reloads.
  }
  window.dispatchEvent(new Event(QUICK_ACCESS_EVENT));
}

/** The tiles shown: the catalogue less hidden keys, then the custom links, at most ten. */
export function visibleTiles(prefs: QuickAccessPrefs, catalogue = tileCatalogue()): Tile[] {
  const hidden = new Set(prefs.hidden);
  const custom: Tile[] = prefs.custom.map((c, i) => ({
    key: `custom:${i}`,
    label: c.label,
    description: c.to,
    to: c.to,
    icon: Link2,
    custom: true,
  }));
  return [...catalogue.filter((t) => !hidden.has(t.key)), ...custom].slice(0, MAX_TILES);
}

/** Removes a tile: a custom link is deleted, a catalogue tile is hidden. */
export function removeTile(prefs: QuickAccessPrefs, tile: Tile): QuickAccessPrefs {
  if (tile.custom) {
    const index = Number(tile.key.slice('custom:'.length));
    return { ...prefs, custom: prefs.custom.filter((_, i) => i !== index) };
  }
  return prefs.hidden.includes(tile.key)
    ? prefs
    : { ...prefs, hidden: [...prefs.hidden, tile.key] };
}

/** The current preferences and a setter that stores them; follows changes made elsewhere. */
export function useQuickAccess(): [QuickAccessPrefs, (prefs: QuickAccessPrefs) => void] {
  const [prefs, setPrefs] = useState<QuickAccessPrefs>(loadPrefs);
  useEffect(() => {
    const reload = () => setPrefs(loadPrefs());
    window.addEventListener(QUICK_ACCESS_EVENT, reload);
    window.addEventListener('storage', reload);
    return () => {
      window.removeEventListener(QUICK_ACCESS_EVENT, reload);
      window.removeEventListener('storage', reload);
    };
  }, []);
  const store = useCallback((next: QuickAccessPrefs) => {
    setPrefs(next);
    savePrefs(next);
  }, []);
  return [prefs, store];
}

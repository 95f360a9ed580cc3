import { useNavigate } from '@tanstack/react-router';
import { Search } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { keyHint, usePlatform } from '../lib/keyHints';
import { useSignOut } from './useSignOut';

export interface PaletteEntry {
  label: string;
  /** A typed sequence shown as it is ("G D"), or a key combination ("mod+,") named per platform. */
  hint: string;
  to?: string;
  action?: 'logout';
}

export const PALETTE_ENTRIES: PaletteEntry[] = [
  { label: 'Dashboard', hint: 'G D', to: '/app' },
  { label: 'Profile', hint: 'G P', to: '/app/profile' },
  { label: 'Settings', hint: 'mod+,', to: '/app/settings' },
  { label: 'Log out', hint: 'mod+l', action: 'logout' },
];

export function filterEntries(entries: PaletteEntry[], query: string): PaletteEntry[] {
  const q = query.toLowerCase();
  return entries.filter((e) => e.label.toLowerCase().includes(q));
}

/** The command palette: type to filter, arrows to choose, Enter to run, Escape to close. */
export function CommandPalette({ onClose }: { onClose: () => void }) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const navigate = useNavigate();
  const signOut = useSignOut();
  const listId = useId();
  const platform = usePlatform();

  const shown = useMemo(() => filterEntries(PALETTE_ENTRIES, query), [query]);
  const current = Math.min(selected, Math.max(shown.length - 1, 0));

  useEffect(() => {
    inputRef.current?.focus();
  }, []);

  const run = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    onClose();
    setQuery('');
    if (entry.action === 'logout') void signOut();
    else if (entry.to) void navigate({ to: entry.to });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setSelected(Math.min(current + 1, shown.length - 1));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setSelected(Math.max(current - 1, 0));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      run(shown[current]);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
    }
  };

  const optionId = (i: number) => `${listId}-${i}`;

  return (
    <div
      className="fixed inset-0 z-[90] flex items-start justify-center bg-black/40 px-4 pt-[15vh] backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
        className="w-full max-w-lg overflow-hidden rounded-[var(--radius)] border border-line bg-raised text-fg shadow-2xl"
      >
        <div className="flex items-center gap-2 border-b border-line px-3">
          <Search aria-hidden="true" className="size-4 text-muted" />
          <input
            ref={inputRef}
            role="combobox"
            aria-expanded="true"
            aria-controls={listId}
            aria-activedescendant={shown.length ? optionId(current) : undefined}
            aria-label="Command"
            placeholder="Type a command or search..."
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
            className="h-12 flex-1 bg-transparent text-sm outline-none placeholder:text-muted focus-visible:outline-none"
          />
          <kbd className="rounded border border-line px-1.5 text-[11px] text-muted">ESC</kbd>
        </div>
        {shown.length === 0 ? (
          <p className="px-4 py-6 text-center text-sm text-muted">No results for "{query}"</p>
        ) : (
          <ul id={listId} role="listbox" aria-label="Commands" className="p-1">
            {shown.map((entry, i) => (
              <li
                key={entry.label}
                id={optionId(i)}
                role="option"
                aria-selected={i === current}
                onMouseEnter={() => setSelected(i)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => run(entry)}
                className={`flex cursor-pointer items-center justify-between rounded-md px-3 py-2 text-sm ${
                  i === current ? 'bg-accent/10 text-accent' : ''
                } ${entry.action === 'logout' ? 'text-danger' : ''}`}
              >
                <span>{entry.label}</span>
                <kbd className="text-[11px] text-muted">
                  {entry.hint.includes('+') ? keyHint(entry.hint, platform) : entry.hint}
                </kbd>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

import { X } from 'lucide-react';
import { useState } from 'react';
import {
  DEFAULT_PREFS,
  MAX_TILES,
  POSITIONS,
  removeTile,
  useQuickAccess,
  visibleTiles,
} from '../quickAccess';

/** The settings screen's editor for the quick-access menu. */
export function QuickAccessEditor() {
  const [prefs, store] = useQuickAccess();
  const [label, setLabel] = useState('');
  const [route, setRoute] = useState('');
  const tiles = visibleTiles(prefs);
  const free = MAX_TILES - tiles.length;
  const canAdd = tiles.length < MAX_TILES && label.trim() !== '' && route.trim() !== '';

  const add = () => {
    if (!canAdd) return;
    store({ ...prefs, custom: [...prefs.custom, { label: label.trim(), to: route.trim() }] });
    setLabel('');
    setRoute('');
  };

  const input =
    'h-9 rounded-[var(--radius)] border border-line bg-page px-3 text-sm text-fg placeholder:text-muted focus:border-accent focus:outline-none';

  return (
    <section
      aria-labelledby="qa-editor-title"
      className="rounded-[var(--radius)] border border-line bg-surface p-5"
    >
      <h2 id="qa-editor-title" className="font-semibold text-fg">
        Quick access menu
      </h2>
      <p className="text-sm text-fg-2">
        Position the floating shortcut button and pick up to {MAX_TILES} tiles.
      </p>

      <fieldset className="mt-4">
        <legend className="text-sm font-medium text-fg">Position on screen</legend>
        <div className="mt-2 grid grid-cols-1 gap-2 sm:grid-cols-3">
          {POSITIONS.map((p) => {
            const current = prefs.position === p.key;
            return (
              <label
                key={p.key}
                className={`flex cursor-pointer flex-col rounded-[var(--radius)] border px-3 py-2 text-sm ${
                  current
                    ? 'border-accent bg-accent/10 text-accent'
                    : 'border-line text-fg hover:bg-hover'
                }`}
              >
                <input
                  type="radio"
                  name="quick-access-position"
                  value={p.key}
                  checked={current}
                  onChange={() => store({ ...prefs, position: p.key })}
                  className="sr-only"
                />
                <span className="font-medium">{p.label}</span>
                <span className="text-xs text-muted">{p.hint}</span>
              </label>
            );
          })}
        </div>
      </fieldset>

      <div className="mt-5 flex items-center justify-between">
        <h3 className="text-sm font-medium text-fg">
          Your tiles ({tiles.length}/{MAX_TILES})
        </h3>
        <button
          type="button"
          onClick={() => store({ ...DEFAULT_PREFS, hidden: [], custom: [] })}
          className="rounded-md px-2 py-1 text-sm text-accent hover:bg-hover"
        >
          Reset
        </button>
      </div>
      {tiles.length === 0 ? (
        <p className="mt-2 text-sm text-muted">No tiles yet — add one below.</p>
      ) : (
        <ul className="mt-2 grid grid-cols-1 gap-2 sm:grid-cols-2">
          {tiles.map((tile) => {
            const Icon = tile.icon;
            return (
              <li
                key={tile.key}
                className="flex items-center gap-3 rounded-[var(--radius)] border border-line px-3 py-2"
              >
                <Icon aria-hidden="true" className="size-4 shrink-0 text-accent" />
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm font-medium text-fg">{tile.label}</span>
                  <span className="block truncate text-xs text-muted">{tile.description}</span>
                </span>
                <button
                  type="button"
                  title="Remove tile"
                  aria-label={`Remove tile ${tile.label}`}
                  onClick={() => store(removeTile(prefs, tile))}
                  className="rounded-md p-1 text-muted hover:bg-hover hover:text-danger"
                >
                  <X aria-hidden="true" className="size-4" />
                </button>
              </li>
            );
          })}
        </ul>
      )}

      <form
        className="mt-4 flex flex-wrap items-end gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <label className="flex flex-col gap-1 text-sm text-fg">
          Label
          <input className={input} value={label} onChange={(e) => setLabel(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-sm text-fg">
          <span className="sr-only">Route</span>
          <input
            className={input}
            placeholder="/app/…"
            aria-label="Route"
            value={route}
            onChange={(e) => setRoute(e.target.value)}
          />
        </label>
        <button
          type="submit"
          disabled={!canAdd}
          className="h-9 rounded-[var(--radius)] bg-accent px-4 text-sm font-medium text-on-accent hover:bg-accent-hover disabled:opacity-50"
        >
          Add link
        </button>
      </form>
      <p className="mt-2 text-xs text-muted">
        {free > 0 ? `You can add ${free} more.` : `Tile limit reached (${MAX_TILES}).`}
      </p>
    </section>
  );
}

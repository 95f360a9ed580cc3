import { useNavigate } from '@tanstack/react-router';
import { LayoutGrid, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useQuickAccess, visibleTiles, type QuickAccessPosition } from '../quickAccess';

const PLACE: Record<QuickAccessPosition, string> = {
  'bottom-left': 'bottom-6 left-6',
  'bottom-center': 'bottom-6 left-1/2 -translate-x-1/2',
  'bottom-right': 'bottom-6 right-6',
};

/** The floating quick-access button and its dialog of shortcut tiles. */
export function QuickAccessButton() {
  const [prefs] = useQuickAccess();
  const [open, setOpen] = useState(false);
  const navigate = useNavigate();
  const dialogRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const tiles = visibleTiles(prefs);

  useEffect(() => {
    if (!open) return;
    dialogRef.current?.querySelector<HTMLElement>('button, a')?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        setOpen(false);
        buttonRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        title="Quick access"
        aria-label="Quick access"
        aria-haspopup="dialog"
        aria-expanded={open}
        data-position={prefs.position}
        onClick={() => setOpen(true)}
        className={`fixed z-30 flex size-12 items-center justify-center rounded-full bg-accent text-on-accent shadow-lg hover:bg-accent-hover ${PLACE[prefs.position]}`}
      >
        <LayoutGrid aria-hidden="true" className="size-5" />
      </button>
      {open && (
        <div
          className="fixed inset-0 z-[80] flex items-center justify-center bg-black/40 p-4"
          onMouseDown={(e) => {
            if (e.target === e.currentTarget) setOpen(false);
          }}
        >
          <div
            ref={dialogRef}
            role="dialog"
            aria-modal="true"
            aria-labelledby="quick-access-title"
            className="w-full max-w-2xl rounded-[var(--radius)] border border-line bg-raised p-5 text-fg shadow-2xl"
          >
            <div className="flex items-start justify-between gap-4">
              <div>
                <h2 id="quick-access-title" className="text-lg font-semibold">
                  Quick access
                </h2>
                <p className="text-sm text-fg-2">
                  Jump to a page or start a new record, one click away.
                </p>
              </div>
              <button
                type="button"
                aria-label="Close"
                onClick={() => setOpen(false)}
                className="rounded-md p-1 text-muted hover:bg-hover hover:text-fg"
              >
                <X aria-hidden="true" className="size-4" />
              </button>
            </div>
            {tiles.length === 0 ? (
              <p className="mt-6 text-sm text-muted">
                No tiles. Add some in Settings → Quick access menu.
              </p>
            ) : (
              <ul className="mt-4 grid grid-cols-2 gap-3 sm:grid-cols-3">
                {tiles.map((tile) => {
                  const Icon = tile.icon;
                  return (
                    <li key={tile.key}>
                      <button
                        type="button"
                        onClick={() => {
                          setOpen(false);
                          void navigate({ to: tile.to });
                        }}
                        className="flex h-full w-full items-start gap-3 rounded-[var(--radius)] border border-line p-3 text-left hover:border-accent/50 hover:bg-hover"
                      >
                        <Icon aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-accent" />
                        <span className="min-w-0">
                          <span className="block truncate text-sm font-medium">{tile.label}</span>
                          <span className="block truncate text-xs text-muted">
                            {tile.description}
                          </span>
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
        </div>
      )}
    </>
  );
}

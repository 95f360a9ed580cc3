import { X } from 'lucide-react';
import { useEffect, useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface DrawerProps {
  open: boolean;
  title: string;
  description?: ReactNode;
  onClose: () => void;
  children: ReactNode;
}

/**
 * A side panel over a dimmed page: at the right edge on wide windows, rising from the bottom on
 * narrow ones. Escape, the close button and a click on the backdrop close it.
 */
export function Drawer({ open, title, description, onClose, children }: DrawerProps) {
  const titleId = useId();
  const descriptionId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement as HTMLElement | null;
    // The first field, else the panel itself, takes the focus.
    const first = panel.current?.querySelector<HTMLElement>(
      'input:not([type=hidden]):not([tabindex="-1"]), textarea, select, [data-autofocus]',
    );
    (first ?? panel.current)?.focus();
    const onKey = (event: KeyboardEvent) => {
      // A menu or dialog inside that handled Escape itself marks the event.
      if (event.key === 'Escape' && !event.defaultPrevented) {
        event.preventDefault();
        closeRef.current();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      if (previous && document.contains(previous)) previous.focus();
    };
  }, [open]);

  if (!open) return null;
  return createPortal(
    <div
      className="fixed inset-0 z-50 flex items-end justify-center bg-black/40 backdrop-blur-sm sm:items-stretch sm:justify-end"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      data-testid="drawer-backdrop"
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        tabIndex={-1}
        className="flex max-h-[92vh] w-full flex-col rounded-t-[var(--radius)] border border-line bg-raised text-fg shadow-2xl outline-none sm:h-full sm:max-h-none sm:max-w-[32rem] sm:rounded-none sm:border-y-0 sm:border-r-0"
      >
        <div className="flex items-start justify-between gap-4 border-b border-line px-6 py-4">
          <div className="min-w-0">
            <h2 id={titleId} className="text-lg font-semibold">
              {title}
            </h2>
            {description && (
              <p id={descriptionId} className="mt-0.5 text-sm text-fg-2">
                {description}
              </p>
            )}
          </div>
          <button
            type="button"
            aria-label="Close"
            title="Close"
            onClick={onClose}
            className="inline-flex size-8 shrink-0 items-center justify-center rounded-[var(--radius)] text-fg-2 hover:bg-hover hover:text-fg"
          >
            <X aria-hidden="true" className="size-4" />
          </button>
        </div>
        {/* No bottom padding: a form's footer (DrawerFooter) sticks to the bottom edge. */}
        <div className="flex min-h-0 flex-1 flex-col overflow-y-auto px-6 pt-5">{children}</div>
      </div>
    </div>,
    document.body,
  );
}

/**
 * The button row of a form in a drawer or on a page. It sticks to the bottom of the scrolling
 * area, so the primary button stays in view however long the form is or however small the window.
 */
export function DrawerFooter({ children }: { children: ReactNode }) {
  return (
    <div
      data-drawer-footer=""
      className="sticky bottom-0 z-10 -mx-6 mt-auto flex justify-end gap-2 border-t border-line bg-raised px-6 py-4"
    >
      {children}
    </div>
  );
}

// The shared confirmation dialog. Screens ask with confirm({...}) and act only on true.
import { AlertTriangle } from 'lucide-react';
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
} from 'react';

export interface ConfirmOptions {
  title?: string;
  message?: ReactNode;
  danger?: boolean;
  confirmLabel?: string;
  cancelLabel?: string;
}

export type ConfirmFn = (options: ConfirmOptions) => Promise<boolean>;

interface Request {
  id: number;
  options: ConfirmOptions;
  resolve: (answer: boolean) => void;
}

const ConfirmContext = createContext<ConfirmFn | null>(null);

// The mounted provider, so code outside React components can ask too.
let activeConfirm: ConfirmFn | null = null;

/** Asks through the mounted dialog; resolves false when no dialog provider is mounted. */
export function confirm(options: ConfirmOptions): Promise<boolean> {
  return activeConfirm ? activeConfirm(options) : Promise.resolve(false);
}

export function useConfirm(): ConfirmFn {
  return useContext(ConfirmContext) ?? confirm;
}

export function ConfirmProvider({ children }: { children: ReactNode }) {
  // Requests wait in line: one dialog is shown at a time.
  const [queue, setQueue] = useState<Request[]>([]);

  const nextId = useRef(0);
  const ask = useCallback<ConfirmFn>(
    (options) =>
      new Promise<boolean>((resolve) => {
        const id = ++nextId.current;
        setQueue((q) => [...q, { id, options, resolve }]);
      }),
    [],
  );

  useEffect(() => {
    activeConfirm = ask;
    return () => {
      if (activeConfirm === ask) activeConfirm = null;
    };
  }, [ask]);

  const current = queue[0];
  const answer = useCallback(
    (value: boolean) => {
      current?.resolve(value);
      setQueue((q) => q.slice(1));
    },
    [current],
  );

  return (
    <ConfirmContext.Provider value={ask}>
      {children}
      {current && <ConfirmDialog key={current.id} options={current.options} onAnswer={answer} />}
    </ConfirmContext.Provider>
  );
}

function ConfirmDialog({
  options,
  onAnswer,
}: {
  options: ConfirmOptions;
  onAnswer: (value: boolean) => void;
}) {
  const {
    title = 'Are you sure?',
    message,
    danger = false,
    confirmLabel = 'Confirm',
    cancelLabel = 'Cancel',
  } = options;
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    confirmRef.current?.focus();
    return () => previous?.focus?.();
  }, []);

  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onAnswer(false);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      onAnswer(document.activeElement !== cancelRef.current);
    } else if (event.key === 'Tab') {
      // Keep the focus on the dialog's two buttons.
      event.preventDefault();
      const next =
        document.activeElement === confirmRef.current ? cancelRef.current : confirmRef.current;
      next?.focus();
    }
  };

  const tone = danger ? 'text-danger bg-danger/10' : 'text-accent bg-accent/10';
  const confirmClass = danger
    ? 'bg-danger text-white hover:bg-danger/90'
    : 'bg-accent text-on-accent hover:bg-accent-hover';

  return (
    <div
      className="fixed inset-0 z-[100] flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onAnswer(false);
      }}
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        aria-describedby={message ? 'confirm-message' : undefined}
        onKeyDown={onKeyDown}
        className="w-full max-w-md rounded-[var(--radius)] border border-line bg-raised p-6 text-fg shadow-2xl"
      >
        <div className="flex gap-4">
          <div className={`flex size-10 shrink-0 items-center justify-center rounded-full ${tone}`}>
            <AlertTriangle aria-hidden="true" className="size-5" />
          </div>
          <div className="min-w-0">
            <h2 id="confirm-title" className="text-base font-semibold">
              {title}
            </h2>
            {message && (
              <div id="confirm-message" className="mt-1 text-sm text-fg-2">
                {message}
              </div>
            )}
          </div>
        </div>
        <div className="mt-6 flex justify-end gap-2">
          <button
            ref={cancelRef}
            type="button"
            onClick={() => onAnswer(false)}
            className="rounded-[var(--radius)] border border-line px-4 py-2 text-sm hover:bg-hover"
          >
            {cancelLabel}
          </button>
          <button
            ref={confirmRef}
            type="button"
            onClick={() => onAnswer(true)}
            className={`rounded-[var(--radius)] px-4 py-2 text-sm font-medium ${confirmClass}`}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

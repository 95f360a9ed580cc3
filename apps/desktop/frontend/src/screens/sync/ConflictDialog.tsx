import { AlertTriangle, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { decodeOutboxData } from '../../lib/bridge';
import type { OutboxEntry } from '../../lib/types';
import { Spinner } from '../../lib/ui/Spinner';
import {
  chipText,
  chooseAll,
  choiceStatusText,
  conflictFields,
  differing,
  mergeConflict,
  stillNeeded,
  type Side,
} from './changes';
import { useResolveConflict } from './hooks';

export interface ConflictDialogProps {
  entry: OutboxEntry;
  onClose: () => void;
  onResolved: () => void;
}

const footerButton =
  'inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] border border-line px-3 text-sm text-fg hover:bg-hover disabled:opacity-50';

/** Settles a version conflict field by field: nothing is chosen for the user. */
export function ConflictDialog({ entry, onClose, onResolved }: ConflictDialogProps) {
  const local = useMemo(() => decodeOutboxData(entry.Data) ?? {}, [entry.Data]);
  const server = useMemo(() => decodeOutboxData(entry.ServerData) ?? {}, [entry.ServerData]);
  const fields = useMemo(() => conflictFields(local, server), [local, server]);
  const diffCount = differing(fields).length;
  const [choices, setChoices] = useState<Record<string, Side>>({});
  const { resolve, resolving } = useResolveConflict();
  const needed = stillNeeded(fields, choices);
  const box = useRef<HTMLDivElement>(null);

  // The dialog takes the focus while open and gives it back when it closes.
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    box.current?.focus();
    return () => previous?.focus?.();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !resolving) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, resolving]);

  const apply = async () => {
    const merged = mergeConflict(local, server, fields, choices, entry.EntityID);
    try {
      await resolve(entry.Model, entry.EntityID, merged, entry.ServerVersion);
      onResolved();
    } catch {
      // The reloaded list shows what happened.
    }
  };

  const title = `Resolve conflict: ${entry.Op} ${entry.Model}`;

  return (
    <div
      className="fixed inset-0 z-[90] flex items-center justify-center bg-black/50 p-4"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !resolving) onClose();
      }}
    >
      <div
        ref={box}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby="conflict-title"
        className="flex max-h-[90vh] w-full max-w-3xl flex-col outline-none rounded-[var(--radius)] border border-line bg-raised text-fg shadow-2xl"
      >
        <div className="flex items-start justify-between gap-4 border-b border-line p-5">
          <div className="flex gap-3">
            <AlertTriangle aria-hidden="true" className="mt-0.5 size-5 shrink-0 text-warning" />
            <div>
              <h2 id="conflict-title" className="font-semibold">
                {title}
              </h2>
              <p className="mt-1 text-sm text-fg-2">
                {`The server has a newer version (v${entry.ServerVersion}) than what you edited locally. Choose the value to keep for each field that differs. Nothing is chosen for you.`}
              </p>
            </div>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="rounded-md p-1 text-muted hover:bg-hover hover:text-fg"
          >
            <X aria-hidden="true" className="size-4" />
          </button>
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto p-5">
          {diffCount === 0 && (
            <p className="mb-3 text-sm text-muted">No editable fields differ — nothing to merge.</p>
          )}
          {fields.length > 0 && (
            <div
              role="table"
              aria-label="Fields"
              className="grid grid-cols-[10rem_1fr_1fr] gap-2 text-sm"
            >
              <div role="row" className="contents">
                <div role="columnheader" className="text-xs font-medium text-muted">
                  Field
                </div>
                <div role="columnheader" className="text-xs font-medium text-muted">
                  Local
                </div>
                <div role="columnheader" className="text-xs font-medium text-muted">
                  {`Server (v${entry.ServerVersion})`}
                </div>
              </div>
              {fields.map((field) => {
                const choice = choices[field.name];
                const waiting = !field.unchanged && !choice;
                const rowClass = field.unchanged
                  ? 'opacity-60'
                  : waiting
                    ? 'bg-warning/10 rounded-md'
                    : '';
                return (
                  <div role="row" key={field.name} className="contents" data-field={field.name}>
                    <div role="rowheader" className={`flex items-center gap-2 px-1 ${rowClass}`}>
                      <span className="truncate font-mono text-xs">{field.name}</span>
                      {field.unchanged && (
                        <span className="rounded bg-surface-2 px-1 text-[10px] text-muted">
                          unchanged
                        </span>
                      )}
                    </div>
                    {(['local', 'server'] as const).map((side) => (
                      <div role="cell" key={side} className={rowClass}>
                        <Chip
                          value={side === 'local' ? field.local : field.server}
                          side={side}
                          field={field.name}
                          chosen={!field.unchanged && choice === side}
                          disabled={field.unchanged || resolving}
                          onChoose={() => setChoices((c) => ({ ...c, [field.name]: side }))}
                        />
                      </div>
                    ))}
                  </div>
                );
              })}
            </div>
          )}
        </div>

        <div className="flex flex-wrap items-center gap-2 border-t border-line p-4">
          <span className="mr-auto text-sm text-fg-2" role="status">
            {choiceStatusText(fields, choices)}
          </span>
          {diffCount > 1 && (
            <>
              <button
                type="button"
                className={footerButton}
                disabled={resolving}
                onClick={() => setChoices(chooseAll(fields, 'local'))}
              >
                Keep all of mine
              </button>
              <button
                type="button"
                className={footerButton}
                disabled={resolving}
                onClick={() => setChoices(chooseAll(fields, 'server'))}
              >
                Take all of the server's
              </button>
            </>
          )}
          <button type="button" className={footerButton} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            disabled={needed > 0 || resolving}
            onClick={() => void apply()}
            className="inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-sm font-medium text-on-accent hover:bg-accent-hover disabled:opacity-50"
          >
            {resolving && <Spinner />}
            {resolving ? 'Resolving...' : 'Apply merge'}
          </button>
        </div>
      </div>
    </div>
  );
}

function Chip({
  value,
  side,
  field,
  chosen,
  disabled,
  onChoose,
}: {
  value: unknown;
  side: Side;
  field: string;
  chosen: boolean;
  disabled: boolean;
  onChoose: () => void;
}) {
  const text = chipText(value);
  return (
    <button
      type="button"
      title={text}
      aria-label={`${side === 'local' ? 'Local' : 'Server'} ${field}: ${text}`}
      aria-pressed={chosen}
      disabled={disabled}
      onClick={onChoose}
      className={`block w-full truncate rounded-md border px-2 py-1 text-left text-xs ${
        chosen ? 'border-accent ring-1 ring-accent' : 'border-line'
      } ${disabled ? 'cursor-default' : 'hover:bg-hover'}`}
    >
      {text}
    </button>
  );
}

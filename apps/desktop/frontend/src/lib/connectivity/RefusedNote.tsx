import { AlertTriangle, Pencil, RotateCcw } from 'lucide-react';
import { useState } from 'react';
import type { OutboxEntry } from '../types';
import { refusedReason, useDiscardChange } from './refused';

interface Props {
  entry: OutboxEntry;
  /** Offered when the record is not already open for editing (a delete has nothing to edit). */
  onEdit?: () => void;
  /** Called after the change was discarded. */
  onDiscarded?: () => void;
  compact?: boolean;
  /** Names the record when the note does not stand beside it. */
  label?: string;
}

/** A refused change beside its record: the server's reason, and what the person can do. */
export function RefusedNote({ entry, onEdit, onDiscarded, compact = false, label }: Props) {
  const discard = useDiscardChange();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState('');

  const onDiscard = async () => {
    setBusy(true);
    setFailure('');
    try {
      if (await discard(entry)) onDiscarded?.();
    } catch (e) {
      setFailure(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  const button =
    'inline-flex h-7 items-center gap-1 rounded-[var(--radius)] border border-danger/30 bg-page px-2 text-xs text-fg hover:bg-hover disabled:opacity-50';
  return (
    <div
      role="note"
      aria-label="Refused by the server"
      className={`flex flex-wrap items-center gap-x-3 gap-y-1 rounded-[var(--radius)] border border-danger/30 bg-danger/8 text-danger ${
        compact ? 'px-2 py-1 text-xs' : 'px-3 py-2 text-sm'
      }`}
    >
      <AlertTriangle aria-hidden="true" className="size-4 shrink-0" />
      <span className="min-w-0 flex-1 break-words">
        {label && <span className="text-fg-2">{`${label} `}</span>}
        <strong className="font-semibold">Refused by the server: </strong>
        {refusedReason(entry)}
        {!compact && (
          <span className="block text-xs text-fg-2">
            It is sent again with every sync. Change it and save, or discard it.
          </span>
        )}
      </span>
      {failure && <span className="text-xs">{failure}</span>}
      <span className="flex shrink-0 gap-1.5">
        {onEdit && entry.Op !== 'delete' && (
          <button
            type="button"
            className={button}
            onClick={(e) => {
              e.stopPropagation();
              onEdit();
            }}
          >
            <Pencil aria-hidden="true" className="size-3.5" />
            Edit
          </button>
        )}
        <button
          type="button"
          className={button}
          disabled={busy}
          onClick={(e) => {
            e.stopPropagation();
            void onDiscard();
          }}
        >
          <RotateCcw aria-hidden="true" className="size-3.5" />
          Discard
        </button>
      </span>
    </div>
  );
}

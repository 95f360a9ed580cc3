// One pending change: what it is, and pushing, editing or discarding it; opened, its fields.
import { useRouter } from '@tanstack/react-router';
import { ChevronDown, ChevronRight, Loader2, Pencil, RotateCcw, Send } from 'lucide-react';
import { Fragment, type ComponentType } from 'react';
import { ConfirmChange } from '../../lib/bridge';
import {
  editRoute,
  isRefused,
  refusedReason,
  useDiscardChange,
} from '../../lib/connectivity/refused';
import { agoUnix } from '../../lib/format/dates';
import type { OutboxEntry } from '../../lib/types';
import { StatusBadge } from '../../lib/ui/StatusBadge';
import { ChangeBadge } from './ChangeBadge';
import { ChangeDetails } from './ChangeDetails';
import { detailRows, entryData, recordDisplayName, short } from './changes';
import { smallButtonClass } from './syncStyles';

export function PendingRow({
  entry,
  open,
  busy,
  manual,
  offline,
  onToggle,
  onRow,
}: {
  entry: OutboxEntry;
  open: boolean;
  /** An action of this row is running. */
  busy: boolean;
  manual: boolean;
  offline: boolean;
  onToggle: () => void;
  /** Runs an action of this row; the list is reloaded after it. */
  onRow: (run: () => Promise<void>) => void;
}) {
  const discard = useDiscardChange();
  const router = useRouter({ warn: false });
  const data = entryData(entry);
  const refused = isRefused(entry);
  const discardThis = () =>
    onRow(async () => {
      await discard(entry);
    });

  return (
    <Fragment>
      <tr data-testid="pending-row">
        <td className="px-2 py-2">
          <button
            type="button"
            title="Details"
            aria-label="Details"
            aria-expanded={open}
            onClick={onToggle}
            className="rounded p-1 text-muted hover:bg-hover"
          >
            {open ? (
              <ChevronDown aria-hidden="true" className="size-4" />
            ) : (
              <ChevronRight aria-hidden="true" className="size-4" />
            )}
          </button>
        </td>
        <td className="px-3 py-2">
          <ChangeBadge op={entry.Op} />
        </td>
        <td className="px-3 py-2">
          <div className="text-fg">{recordDisplayName(entry, data)}</div>
          <div className="font-mono text-xs text-muted">{`${short(entry.EntityID)}…`}</div>
          {refused && (
            <div className="mt-1 text-xs text-danger">
              {`Refused by the server: ${refusedReason(entry)}`}
            </div>
          )}
        </td>
        <td className="px-3 py-2 font-mono text-xs">{entry.Model}</td>
        <td className="px-3 py-2 text-xs text-fg-2">
          {entry.CreatedAt ? agoUnix(entry.CreatedAt) : ''}
        </td>
        <td className="px-3 py-2">
          <div className="flex items-center gap-2">
            {refused && <StatusBadge status="refused" tone="danger" label="refused" />}
            {entry.HasConflict ? (
              <StatusBadge status="conflict" tone="danger" label="conflict" />
            ) : (
              manual && (
                <RowButton
                  title="Push this change now"
                  icon={Send}
                  busy={busy}
                  disabled={busy || offline}
                  onClick={() => onRow(() => ConfirmChange(entry.Model, entry.EntityID))}
                >
                  Confirm
                </RowButton>
              )
            )}
            {refused && router && entry.Op !== 'delete' && (
              <RowButton
                title="Change this record and save it again"
                icon={Pencil}
                onClick={() => void router.navigate({ to: editRoute(entry.Model, entry.EntityID) })}
              >
                Edit
              </RowButton>
            )}
            {refused ? (
              <RowButton
                title="Discard this change and get the server's copy back"
                icon={RotateCcw}
                busy={busy}
                disabled={busy}
                onClick={discardThis}
              >
                Discard
              </RowButton>
            ) : (
              <RowButton
                title="Discard this change"
                icon={RotateCcw}
                busy={busy}
                disabled={busy}
                onClick={discardThis}
              >
                Revert
              </RowButton>
            )}
          </div>
        </td>
      </tr>
      {open && (
        <tr>
          <td />
          <td colSpan={5} className="px-3 pb-3">
            <ChangeDetails entry={entry} rows={detailRows(data)} />
          </td>
        </tr>
      )}
    </Fragment>
  );
}

/** A row's action button: its icon, turning into a spinner while the row's action runs. */
function RowButton({
  title,
  icon: Icon,
  busy = false,
  disabled,
  onClick,
  children,
}: {
  title: string;
  icon: ComponentType<{ 'aria-hidden'?: boolean | 'true'; className?: string }>;
  busy?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children: string;
}) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      onClick={onClick}
      className={smallButtonClass}
    >
      {busy ? (
        <Loader2 aria-hidden="true" className="size-3.5 animate-spin" />
      ) : (
        <Icon aria-hidden="true" className="size-3.5" />
      )}
      {children}
    </button>
  );
}

// A pending change's fields as names and values, and its conflict message.
import { Fragment } from 'react';
import type { OutboxEntry } from '../../lib/types';

export function ChangeDetails({ entry, rows }: { entry: OutboxEntry; rows: [string, string][] }) {
  return (
    <div className="space-y-2 rounded-[var(--radius)] bg-surface-2 p-3">
      {entry.HasConflict && entry.ConflictMsg && (
        <p className="text-xs text-danger">{entry.ConflictMsg}</p>
      )}
      {rows.length === 0 ? (
        <p className="text-xs text-muted">No field data (e.g. a delete).</p>
      ) : (
        <dl className="grid grid-cols-[12rem_1fr] gap-x-4 gap-y-1 text-xs">
          {rows.map(([key, value]) => (
            <Fragment key={key}>
              <dt className="font-mono text-muted">{key}</dt>
              <dd className="break-words text-fg">{value}</dd>
            </Fragment>
          ))}
        </dl>
      )}
    </div>
  );
}

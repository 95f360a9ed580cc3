import { CircleCheck, CircleX, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { Spinner } from '../ui/Spinner';
import { problemText, type ImportProblem } from './importPlan';
import type { ImportState } from './useCsvImport';

// A file with hundreds of bad cells names the first ones; the rest are counted.
const PROBLEMS_SHOWN = 20;

const records = (n: number) => `${n} ${n === 1 ? 'record' : 'records'}`;

function Box({
  tone,
  role,
  children,
  onDismiss,
}: {
  tone: 'progress' | 'done' | 'failed';
  role: 'status' | 'alert';
  children: ReactNode;
  onDismiss?: () => void;
}) {
  const colours = {
    progress: 'border-line bg-surface text-fg',
    done: 'border-success/30 bg-success/10 text-success',
    failed: 'border-danger/30 bg-danger/10 text-danger',
  }[tone];
  const Icon = tone === 'failed' ? CircleX : CircleCheck;
  return (
    <div
      role={role}
      aria-label="Import"
      className={`mb-4 flex items-start gap-2 rounded-[var(--radius)] border px-3 py-2 text-sm ${colours}`}
    >
      {tone === 'progress' ? (
        <Spinner className="mt-0.5 size-4 shrink-0" />
      ) : (
        <Icon aria-hidden="true" className="mt-0.5 size-4 shrink-0" />
      )}
      <div className="min-w-0 flex-1 space-y-1">{children}</div>
      {onDismiss && (
        <button
          type="button"
          aria-label="Dismiss"
          onClick={onDismiss}
          className="rounded p-0.5 text-fg-2 hover:bg-hover hover:text-fg"
        >
          <X aria-hidden="true" className="size-4" />
        </button>
      )}
    </div>
  );
}

function ProblemList({ problems }: { problems: readonly ImportProblem[] }) {
  const rest = problems.length - PROBLEMS_SHOWN;
  return (
    <ul className="list-disc space-y-0.5 pl-5 break-words text-fg">
      {problems.slice(0, PROBLEMS_SHOWN).map((p, i) => (
        <li key={i}>{problemText(p)}</li>
      ))}
      {rest > 0 && <li className="list-none text-fg-2">…and {rest} more.</li>}
    </ul>
  );
}

/**
 * What a CSV import is doing or did: reading, a progress bar while records are created, every
 * problem that stopped it, or how many records it made and which rows the local store refused.
 */
export function ImportStatus({
  state,
  title,
  onDismiss,
}: {
  state: ImportState;
  /** The table's title, such as "Invoice Lines". */
  title: string;
  onDismiss: () => void;
}) {
  switch (state.phase) {
    case 'idle':
      return null;
    case 'reading':
      return (
        <Box tone="progress" role="status">
          <p>Reading {state.file}…</p>
        </Box>
      );
    case 'importing':
      return (
        <Box tone="progress" role="status">
          <p>
            Importing {state.file}: {state.done} of {records(state.total)}…
          </p>
          <progress
            aria-label="Import progress"
            max={state.total}
            value={state.done}
            className="h-1.5 w-full max-w-md accent-accent"
          />
        </Box>
      );
    case 'refused': {
      const cells = state.problems.some((p) => p.row !== undefined);
      return (
        <Box tone="failed" role="alert" onDismiss={onDismiss}>
          <p className="font-medium">Nothing was imported from {state.file}.</p>
          {cells && <p>Correct these rows and import the file again:</p>}
          <ProblemList problems={state.problems} />
        </Box>
      );
    }
    case 'finished':
      if (state.failures.length === 0) {
        return (
          <Box tone="done" role="status" onDismiss={onDismiss}>
            <p>
              Imported {records(state.created)} from {state.file} into {title}. They are sent to the
              server with the next sync.
            </p>
          </Box>
        );
      }
      return (
        <Box tone="failed" role="alert" onDismiss={onDismiss}>
          <p className="font-medium">
            Imported {state.created} of {records(state.total)} from {state.file} into {title};{' '}
            {state.failures.length} could not be saved:
          </p>
          <ProblemList problems={state.failures} />
        </Box>
      );
  }
}

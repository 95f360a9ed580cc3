import { useQueryClient } from '@tanstack/react-query';
import { CloudOff, RotateCcw, Send, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { discardCommand, flushCommands, retryCommand } from '../bridge';
import { useConfirm } from '../confirm';
import { useQueuedCommands } from '../connectivity/useQueuedCommands';
import { Spinner } from '../ui/Spinner';
import { StatusBadge } from '../ui/StatusBadge';
import { DOCUMENT_DEPENDENT_KEYS } from '../queryKeys';
import type { Command } from '../types';
import type { DocumentKind } from './kinds';
import {
  commandAge,
  commandStateBadge,
  commandTitle,
  flushFailureText,
  flushOutcomeText,
} from './queuePanelText';

const smallButton =
  'inline-flex h-7 items-center gap-1 rounded-md border border-line px-2 text-xs text-fg hover:bg-hover disabled:opacity-50';

/** Documents saved on this computer that wait for the server, for one kind or for all. */
export function QueuedDocumentsPanel({ kind }: { kind?: DocumentKind }) {
  const all = useQueuedCommands();
  const commands = useMemo(() => (kind ? all.filter((c) => c.kind === kind) : all), [all, kind]);
  const client = useQueryClient();
  const confirm = useConfirm();
  const [sending, setSending] = useState(false);
  const [outcome, setOutcome] = useState<{ text: string; failed: boolean } | null>(null);
  const [working, setWorking] = useState<string | null>(null);

  // A command that leaves the queue was sent (by this panel or by the engine's own pass): the
  // documents it made or changed are re-read at once rather than at their next poll.
  const seen = useRef<Set<string>>(new Set());
  useEffect(() => {
    const now = new Set(commands.map((c) => c.id));
    const left = [...seen.current].some((id) => !now.has(id));
    seen.current = now;
    if (left) {
      for (const key of DOCUMENT_DEPENDENT_KEYS) void client.invalidateQueries({ queryKey: [key] });
    }
  }, [commands, client]);

  if (commands.length === 0) return null;
  const anyPending = commands.some((c) => c.status === 'pending');
  const refreshAll = () => void client.invalidateQueries();

  const sendNow = async () => {
    setSending(true);
    try {
      setOutcome({ text: flushOutcomeText(await flushCommands()), failed: false });
    } catch (failure) {
      setOutcome({ text: flushFailureText(failure), failed: true });
    } finally {
      setSending(false);
      refreshAll();
    }
  };

  const onRow = async (command: Command, run: () => Promise<void>) => {
    setWorking(command.id);
    try {
      await run();
    } catch (failure) {
      setOutcome({ text: flushFailureText(failure), failed: true });
    } finally {
      setWorking(null);
      refreshAll();
    }
  };

  const retry = (command: Command) => onRow(command, () => retryCommand(command.id));
  const discard = async (command: Command) => {
    const yes = await confirm({
      title: 'Discard this change?',
      message:
        'It will not be sent to the server. Anything that depends on it, such as the post of a new draft, is discarded too.',
      danger: true,
      confirmLabel: 'Discard',
    });
    if (yes) await onRow(command, () => discardCommand(command.id));
  };

  return (
    <section
      aria-label="Documents waiting for the server"
      className="mb-6 rounded-[var(--radius)] border border-warning/40 bg-warning/5 p-4"
    >
      <div className="flex flex-wrap items-center gap-3">
        <h2 className="flex items-center gap-2 text-sm font-semibold text-fg">
          <CloudOff aria-hidden="true" className="size-4 text-warning" />
          {`Waiting for the server (${commands.length})`}
        </h2>
        <div className="ml-auto flex items-center gap-3">
          {outcome && (
            <span
              role="status"
              className={`text-xs ${outcome.failed ? 'text-danger' : 'text-fg-2'}`}
            >
              {outcome.text}
            </span>
          )}
          {anyPending && (
            <button
              type="button"
              disabled={sending}
              onClick={() => void sendNow()}
              className="inline-flex h-8 items-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-xs font-medium text-on-accent hover:bg-accent-hover disabled:opacity-60"
            >
              {sending ? (
                <Spinner className="size-3.5" />
              ) : (
                <Send aria-hidden="true" className="size-3.5" />
              )}
              Send now
            </button>
          )}
        </div>
      </div>
      <ul className="mt-3 divide-y divide-line">
        {commands.map((command) => {
          const badge = commandStateBadge(command.status);
          const refused = command.status !== 'pending';
          const busy = working === command.id;
          return (
            <li
              key={command.id}
              data-testid="queued-command"
              className="flex flex-wrap items-start gap-3 py-2"
            >
              <StatusBadge status={command.status} tone={badge.tone} label={badge.label} />
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm text-fg">{commandTitle(command)}</div>
                {command.error && (
                  <div className={`text-xs break-words ${refused ? 'text-danger' : 'text-muted'}`}>
                    {command.error}
                  </div>
                )}
                <div className="text-xs text-muted">{commandAge(command)}</div>
              </div>
              <div className="flex items-center gap-2">
                {busy && <Spinner className="size-3.5" />}
                {refused && (
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => void retry(command)}
                    className={smallButton}
                  >
                    <RotateCcw aria-hidden="true" className="size-3.5" />
                    Try again
                  </button>
                )}
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void discard(command)}
                  className={`${smallButton} hover:text-danger`}
                >
                  <Trash2 aria-hidden="true" className="size-3.5" />
                  Discard
                </button>
              </div>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

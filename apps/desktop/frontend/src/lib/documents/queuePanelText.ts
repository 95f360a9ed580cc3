// Texts of the queued documents panel.
import { agoUnix } from '../format/dates';
import type { Tone } from '../format/status';
import type { Command, FlushResult } from '../types';

export function commandStateBadge(status: string): { label: string; tone: Tone } {
  if (status === 'pending') return { label: 'Waiting', tone: 'warning' };
  return { label: 'Refused', tone: status === 'rejected' ? 'danger' : 'muted' };
}

export function commandTitle(command: Pick<Command, 'label' | 'method' | 'path'>): string {
  return command.label ? command.label : `${command.method} ${command.path}`;
}

/** "12s ago", then " · tried 3×" once the command has been attempted. */
export function commandAge(
  command: Pick<Command, 'created_at' | 'attempts'>,
  now: number = Date.now(),
): string {
  const age = agoUnix(command.created_at, now);
  return command.attempts > 0 ? `${age} · tried ${command.attempts}×` : age;
}

export function flushOutcomeText(result: FlushResult | null | undefined): string {
  const applied = result?.applied ?? 0;
  const rejected = result?.rejected ?? 0;
  if (applied !== 0 || rejected !== 0) return `${applied} sent, ${rejected} refused.`;
  return 'Nothing was sent. The server may still be unreachable.';
}

export function flushFailureText(failure: unknown): string {
  const message =
    failure instanceof Error
      ? failure.message
      : typeof failure === 'string'
        ? failure
        : failure && typeof failure === 'object'
          ? (failure as { message?: unknown }).message
          : undefined;
  return typeof message === 'string' && message !== '' ? message : 'Could not reach the server.';
}

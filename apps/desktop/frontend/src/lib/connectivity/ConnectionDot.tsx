import { useEffect, useState } from 'react';
import { STATE_HEADLINE, type SyncIndicatorState } from './syncSummary';
import { useOnlineStatus } from './useOnlineStatus';

/** Dimmed, then bright again, three times. */
export const BLINK_STEPS = 6;
export const BLINK_STEP_MS = 700;

/**
 * Whether the dot is dimmed right now: a few blinks after each change of `key`, then bright and
 * still. The blinks are a handful of timed steps rather than a CSS animation: the window draws in
 * software, and an animation of even this one dot repaints it sixty times a second, a whole core
 * for as long as it runs.
 */
function useFewBlinks(key: string, enabled: boolean): boolean {
  const [dim, setDim] = useState(false);
  useEffect(() => {
    setDim(false);
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    if (!enabled || reduced) return;
    let step = 0;
    const timer = window.setInterval(() => {
      step += 1;
      setDim(step % 2 === 1);
      if (step >= BLINK_STEPS) window.clearInterval(timer);
    }, BLINK_STEP_MS);
    return () => window.clearInterval(timer);
  }, [key, enabled]);
  return dim;
}

const DOT = {
  danger: 'bg-danger',
  warning: 'bg-warning',
  info: 'bg-info',
  success: 'bg-success',
  muted: 'bg-muted',
} as const;

/**
 * The title bar's dot. The label and its first line are the health monitor's verdict. Inside the
 * desktop window its colour is the sync state's, so it is green only when everything is synced:
 * a server that answers says nothing about changes it refused or a run that failed.
 * It blinks a few times when its colour changes and then stays still, so an idle window costs
 * nothing to draw.
 */
export function ConnectionDot({ sync }: { sync?: SyncIndicatorState }) {
  const { isOnline, lastCheckedAt } = useOnlineStatus();
  const label = isOnline ? 'Connected' : 'Reconnecting...';
  const checked = lastCheckedAt ? lastCheckedAt.toLocaleTimeString() : '...';
  const tone = !isOnline ? 'warning' : sync ? sync.colour : 'success';
  const title = `${label} (last check: ${checked})${sync ? `\n${STATE_HEADLINE[sync.state]}` : ''}`;
  const dim = useFewBlinks(tone, tone !== 'success');
  return (
    <span
      role="status"
      aria-label={label}
      title={title}
      data-tone={tone}
      className="window-no-drag flex h-full items-center px-2"
    >
      <span
        aria-hidden="true"
        data-dim={dim || undefined}
        className={`block size-2 rounded-full ${DOT[tone]} ${dim ? 'opacity-35' : ''}`}
      />
    </span>
  );
}

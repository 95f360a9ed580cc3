import { STATE_HEADLINE, type SyncIndicatorState } from './syncSummary';
import { useOnlineStatus } from './useOnlineStatus';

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
 * It pulses a few times when its colour changes and then stays still, so an idle window costs
 * nothing to draw.
 */
export function ConnectionDot({ sync }: { sync?: SyncIndicatorState }) {
  const { isOnline, lastCheckedAt } = useOnlineStatus();
  const label = isOnline ? 'Connected' : 'Reconnecting...';
  const checked = lastCheckedAt ? lastCheckedAt.toLocaleTimeString() : '...';
  const tone = !isOnline ? 'warning' : sync ? sync.colour : 'success';
  const title = `${label} (last check: ${checked})${sync ? `\n${STATE_HEADLINE[sync.state]}` : ''}`;
  return (
    <span
      role="status"
      aria-label={label}
      title={title}
      data-tone={tone}
      className="window-no-drag flex h-full items-center px-2"
    >
      <span
        // A new element on each change of colour starts the few pulses again.
        key={tone}
        aria-hidden="true"
        className={`block size-2 rounded-full ${DOT[tone]} ${tone === 'success' ? '' : 'animate-pulse-few'}`}
      />
    </span>
  );
}

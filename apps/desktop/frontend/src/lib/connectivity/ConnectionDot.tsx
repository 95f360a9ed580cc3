import { useOnlineStatus } from './useOnlineStatus';

/** The title bar's dot: the health monitor's verdict, nothing more. */
export function ConnectionDot() {
  const { isOnline, lastCheckedAt } = useOnlineStatus();
  const label = isOnline ? 'Connected' : 'Reconnecting...';
  const checked = lastCheckedAt ? lastCheckedAt.toLocaleTimeString() : '...';
  return (
    <span
      role="status"
      aria-label={label}
      title={`${label} (last check: ${checked})`}
      className="window-no-drag flex h-full items-center px-2"
    >
      <span
        aria-hidden="true"
        className={`block size-2 rounded-full ${isOnline ? 'bg-success' : 'animate-soft-pulse bg-warning'}`}
      />
    </span>
  );
}

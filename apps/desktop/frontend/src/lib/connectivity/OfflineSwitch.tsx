import { Cloud, CloudOff, RefreshCw } from 'lucide-react';
import { timeOfDay } from '../format/dates';
import { Switch } from '../ui/Switch';
import { offlineSwitchDetail } from './syncSummary';
import { useSyncStatus } from './useSyncStatus';

const ignore = () => undefined;

/** Compact status with the "work offline" switch and a sync button. */
export function OfflineSwitch() {
  const { status, busy, setOffline, forceSync } = useSyncStatus();
  const offline = status.force_offline;
  const headline = offline ? 'Working offline' : status.reachable ? 'Online' : 'Server unreachable';
  const tone = offline ? 'text-warning' : status.reachable ? 'text-success' : 'text-danger';
  const Icon = offline ? CloudOff : Cloud;
  const switchTitle = offline ? 'Switch back online' : 'Switch to offline mode';

  return (
    <div className="flex items-center gap-3 rounded-[var(--radius)] border border-line bg-surface px-3 py-2">
      <Icon aria-hidden="true" className={`size-5 shrink-0 ${tone}`} />
      <div className="min-w-0 flex-1">
        <div className={`text-sm font-medium ${tone}`}>{headline}</div>
        <div className="truncate text-xs text-muted">{offlineSwitchDetail(status, timeOfDay)}</div>
      </div>
      {!offline && status.reachable && (
        <button
          type="button"
          title="Sync now"
          aria-label="Sync now"
          disabled={busy}
          onClick={() => void forceSync().catch(ignore)}
          className="rounded-md p-1.5 text-fg-2 hover:bg-hover disabled:opacity-50"
        >
          <RefreshCw aria-hidden="true" className={`size-4 ${busy ? 'animate-spin' : ''}`} />
        </button>
      )}
      <Switch
        checked={offline}
        onChange={(on) => void setOffline(on).catch(ignore)}
        aria-label="Work offline"
        title={switchTitle}
        disabled={busy}
        onClass="bg-warning"
        offClass="bg-accent"
      />
    </div>
  );
}

import { AlertTriangle, CloudOff, RefreshCw } from 'lucide-react';
import { syncIndicatorState } from './syncSummary';
import { useSyncStatus } from './useSyncStatus';

const COLOUR = { danger: 'text-danger', warning: 'text-warning', muted: 'text-muted' } as const;

/** The title bar's sync state; a click opens the pending changes drawer. */
export function SyncIndicator({ onOpen }: { onOpen?: () => void }) {
  const { status } = useSyncStatus();
  const s = syncIndicatorState(status);
  const Icon = s.icon === 'cloud-off' ? CloudOff : s.icon === 'alert' ? AlertTriangle : RefreshCw;
  return (
    <button
      type="button"
      onClick={onOpen}
      title={s.lines.join('\n')}
      aria-label={s.lines.join('. ')}
      className={`relative flex h-8 items-center gap-1 rounded-md px-2 hover:bg-hover ${COLOUR[s.colour]}`}
      data-colour={s.colour}
    >
      <Icon aria-hidden="true" className={`size-4 ${status.syncing ? 'animate-spin' : ''}`} />
      {s.badge !== null && (
        <span
          aria-hidden="true"
          className={`rounded-full px-1.5 text-[10px] leading-4 font-semibold ${
            s.alarm ? 'bg-danger/15 text-danger' : 'bg-warning/15 text-warning'
          }`}
        >
          {s.badge}
        </span>
      )}
    </button>
  );
}

// The sync screen's tabs, with the count of pending changes, and the "Sync now" button.
import { RefreshCw } from 'lucide-react';
import { Spinner } from '../../lib/ui/Spinner';
import { smallPrimaryButtonClass } from './syncStyles';
import { TABS, tabAfterKey, type Tab } from './syncText';

export function SyncTabBar({
  tab,
  onTab,
  pendingCount,
  syncing,
  running,
  offline,
  onSyncNow,
}: {
  tab: Tab;
  onTab: (tab: Tab) => void;
  pendingCount: number;
  syncing: boolean;
  running: boolean;
  offline: boolean;
  onSyncNow: () => void;
}) {
  return (
    <div className="mb-5 flex flex-wrap items-center gap-3 border-b border-line">
      <div role="tablist" aria-label="Sync" className="flex gap-1">
        {TABS.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            id={`sync-tab-${name}`}
            aria-selected={tab === name}
            aria-controls={`sync-panel-${name}`}
            onClick={() => onTab(name)}
            onKeyDown={(e) => {
              const next = tabAfterKey(name, e.key);
              if (next) {
                e.preventDefault();
                onTab(next);
                document.getElementById(`sync-tab-${next}`)?.focus();
              }
            }}
            tabIndex={tab === name ? 0 : -1}
            className={`-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm ${
              tab === name ? 'border-accent text-fg' : 'border-transparent text-fg-2 hover:text-fg'
            }`}
          >
            {name}
            {name === 'Pending changes' && pendingCount > 0 && (
              <span className="rounded-full bg-warning/15 px-1.5 text-[11px] font-medium text-warning">
                {pendingCount}
              </span>
            )}
          </button>
        ))}
      </div>
      <div className="ml-auto flex items-center gap-3 pb-1">
        {(syncing || running) && (
          <span role="status" className="flex items-center gap-1.5 text-xs text-fg-2">
            <Spinner className="size-3.5" />
            Syncing…
          </span>
        )}
        <button
          type="button"
          disabled={running || offline}
          onClick={onSyncNow}
          className={smallPrimaryButtonClass}
        >
          <RefreshCw aria-hidden="true" className={`size-3.5 ${syncing ? 'animate-spin' : ''}`} />
          Sync now
        </button>
      </div>
    </div>
  );
}

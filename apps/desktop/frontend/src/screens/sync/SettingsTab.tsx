// The auto-sync switch and what each mode means.
import { Cloud, CloudOff } from 'lucide-react';
import type { SyncStatus } from '../../lib/types';
import { Switch } from '../../lib/ui/Switch';

export function SettingsTab({
  status,
  running,
  onAutoSync,
}: {
  status: SyncStatus;
  running: boolean;
  onAutoSync: (on: boolean) => void;
}) {
  return (
    <div className="rounded-[var(--radius)] border border-line bg-surface p-4">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h2 className="font-semibold text-fg">Auto-sync when online</h2>
          <p className="mt-1 max-w-2xl text-sm text-fg-2">
            On by default: the moment this device is back online, queued changes push automatically.
            Turn it off to review and confirm each change yourself — your edits stay queued on the{' '}
            <strong>Pending changes</strong> tab until you confirm them (all at once, or one by
            one). Fresh server data still pulls in either way.
          </p>
        </div>
        <Switch
          aria-label="Auto-sync when online"
          checked={status.auto_sync}
          disabled={running}
          onChange={() => onAutoSync(!status.auto_sync)}
        />
      </div>
      <p className="mt-3 flex items-center gap-1.5 text-sm">
        {status.auto_sync ? (
          <>
            <Cloud aria-hidden="true" className="size-4 text-success" />
            Changes push automatically when you reconnect.
          </>
        ) : (
          <>
            <CloudOff aria-hidden="true" className="size-4 text-warning" />
            Manual mode — confirm changes on the Pending tab to push them.
          </>
        )}
      </p>
    </div>
  );
}

// The sync screen: status, modules, pending changes (with manual confirmation) and settings.
import { useState } from 'react';
import { useSyncStatus } from '../../lib/connectivity/useSyncStatus';
import { PageHeader } from '../../lib/ui/PageHeader';
import { usePendingChanges } from './hooks';
import { ModulesTab } from './ModulesTab';
import { OverviewTab } from './OverviewTab';
import { PendingTab } from './PendingTab';
import { SettingsTab } from './SettingsTab';
import { SyncTabBar } from './SyncTabBar';
import type { SyncAct } from './syncStyles';
import type { Tab } from './syncText';

export const OUTBOX_POLL_MS = 3_000;

const ignore = () => undefined;

export default function SyncScreen() {
  const sync = useSyncStatus();
  const { status } = sync;
  const { entries, refresh } = usePendingChanges(OUTBOX_POLL_MS);
  const [tab, setTab] = useState<Tab>('Overview');
  const [acting, setActing] = useState(false);

  // Actions of this screen show no message of their own: the status and lists show the outcome.
  const act: SyncAct = async (run) => {
    setActing(true);
    try {
      await run();
    } catch {
      // See above.
    } finally {
      setActing(false);
    }
  };

  const running = acting || sync.busy;
  const syncNow = () => void act(() => sync.forceSync());

  return (
    <div>
      <PageHeader
        title="Sync"
        description="Status, modules, and pending changes for this device."
      />
      <SyncTabBar
        tab={tab}
        onTab={setTab}
        pendingCount={entries.length}
        syncing={status.syncing}
        running={running}
        offline={status.force_offline}
        onSyncNow={syncNow}
      />
      <div role="tabpanel" id={`sync-panel-${tab}`} aria-labelledby={`sync-tab-${tab}`}>
        {tab === 'Overview' && <OverviewTab sync={sync} running={running} act={act} />}
        {tab === 'Modules' && <ModulesTab status={status} entries={entries} />}
        {tab === 'Pending changes' && (
          <PendingTab
            status={status}
            entries={entries}
            refresh={refresh}
            running={running}
            act={act}
            confirmAll={syncNow}
          />
        )}
        {tab === 'Settings' && (
          <SettingsTab
            status={status}
            running={running}
            onAutoSync={(on) => void sync.setAutoSync(on).catch(ignore)}
          />
        )}
      </div>
    </div>
  );
}

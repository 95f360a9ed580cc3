import { lazy, Suspense, useState } from 'react';
import { hasDesktop } from '../lib/bridge';
import { ConnectionDot } from '../lib/connectivity/ConnectionDot';
import { SyncIndicator } from '../lib/connectivity/SyncIndicator';
import { syncIndicatorState } from '../lib/connectivity/syncSummary';
import { useSyncStatus } from '../lib/connectivity/useSyncStatus';
import { WindowBar } from './WindowBar';

const PendingChangesDrawer = lazy(() => import('../screens/sync/PendingChangesDrawer'));

/**
 * The title bar: the window bar with the sync indicator and the connection dot. Signed out
 * there is no sync to steer (the engine has no session to sync with), so only the connection dot
 * is shown; a sign-in alarm over the sign-in or setup page would only confuse.
 */
export function TitleBar({ signedIn = true }: { signedIn?: boolean }) {
  return signedIn ? <SignedInTitleBar /> : <WindowBar indicators={<ConnectionDot />} />;
}

function SignedInTitleBar() {
  const [tables, setTables] = useState<string[]>([]);
  const [drawerOpen, setDrawerOpen] = useState(false);
  // One status poll feeds both indicators, so they always tell the same story.
  const { status } = useSyncStatus();
  const sync = syncIndicatorState(status);
  return (
    <>
      <WindowBar
        onTables={setTables}
        indicators={
          <>
            <SyncIndicator
              onOpen={() => setDrawerOpen(true)}
              state={sync}
              syncing={status.syncing}
            />
            <ConnectionDot sync={hasDesktop() ? sync : undefined} />
          </>
        }
      />
      {drawerOpen && (
        <Suspense fallback={null}>
          <PendingChangesDrawer tables={tables} onClose={() => setDrawerOpen(false)} />
        </Suspense>
      )}
    </>
  );
}

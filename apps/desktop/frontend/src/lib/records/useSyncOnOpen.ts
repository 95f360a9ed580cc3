// Models synchronised on demand (models.json "on_demand") are not among the host's automatic
// sync tables, so their screens bring them up to date themselves: once when they open, and the
// local list's own re-reads then show what arrived.
import { useEffect, useState } from 'react';
import { errorText } from '../api';
import { getSyncStatus, hasDesktop, Sync } from '../bridge';

/** Synchronises `model` once when the screen opens; the failure to show, or null. */
export function useSyncOnOpen(model: string): string | null {
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      if (!hasDesktop()) return;
      try {
        // Offline, or a server out of reach, is the state the title bar already shows; the
        // local copy is what there is until the next visit.
        const status = await getSyncStatus();
        if (!status || status.force_offline || !status.reachable) return;
        const result = await Sync([model]);
        if (live) setFailure(result?.errors?.[0] ?? null);
      } catch (cause) {
        if (live) setFailure(errorText(cause));
      }
    })();
    return () => {
      live = false;
    };
  }, [model]);
  return failure;
}

// A store that has never completed a pull of a table holds only part of it, or nothing. Screens
// reading such a table say the books are still arriving rather than "No records found".
import { useQuery } from '@tanstack/react-query';
import { CloudOff, Download } from 'lucide-react';
import { getSyncStatus, hasDesktop } from '../bridge';
import type { SyncStatus } from '../types';
import { Spinner } from '../ui/Spinner';
import { downloadText, neverPulled, pausedDownloadText, syncFacts } from './syncSummary';
import { STATUS_POLL_MS } from './useSyncStatus';

export const SYNC_STATUS_KEY = ['sync-status'] as const;

export interface FirstDownload {
  downloading: boolean;
  /** How far it got, and whether it is under way or paused. */
  text: string;
  /** A sync run is fetching right now. Only then does the banner's spinner turn: an animation
   * left running while nothing happens (say, for hours offline) keeps a core busy repainting. */
  active: boolean;
  /** Nothing can arrive: working offline or the server out of reach. */
  paused: boolean;
}

const NOT_DOWNLOADING: FirstDownload = {
  downloading: false,
  text: '',
  active: false,
  paused: false,
};

/** The first download of `model`, or of any table when no model is named, as the status tells. */
export function firstDownloadOf(status: SyncStatus | undefined, model?: string): FirstDownload {
  if (!status) return NOT_DOWNLOADING;
  const facts = syncFacts(status);
  if (model === undefined ? !facts.downloading : !neverPulled(status, model)) {
    return NOT_DOWNLOADING;
  }
  // Out of reach only once a try has failed: before the first probe `reachable` is false too.
  const failed = !!status.last_error || status.last_run_failed === true;
  const paused = status.force_offline || (!status.reachable && failed);
  return {
    downloading: true,
    text: paused ? pausedDownloadText(facts, status.force_offline) : downloadText(facts),
    active: !paused && status.syncing,
    paused,
  };
}

/** Whether the model is still on its first download, from one status poll shared by the screens. */
export function useFirstDownload(model: string): FirstDownload {
  const query = useQuery({
    queryKey: SYNC_STATUS_KEY,
    queryFn: getSyncStatus,
    refetchInterval: STATUS_POLL_MS,
    enabled: hasDesktop(),
  });
  return firstDownloadOf(query.data, model);
}

export function DownloadBanner({
  download,
  className = 'mb-4',
}: {
  download: FirstDownload;
  className?: string;
}) {
  const Icon = download.paused ? CloudOff : Download;
  return (
    <p
      role="status"
      className={`${className} flex items-center gap-2 rounded-[var(--radius)] border border-info/30 bg-info/8 px-4 py-3 text-sm text-info`}
    >
      {download.active ? (
        <Spinner className="size-4 shrink-0" />
      ) : (
        <Icon aria-hidden="true" className="size-4 shrink-0" />
      )}
      {download.text}
    </p>
  );
}

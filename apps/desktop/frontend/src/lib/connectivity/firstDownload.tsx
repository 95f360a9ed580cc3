// A store that has never completed a pull of a table holds only part of it, or nothing. Screens
// reading such a table say the books are still arriving rather than "No records found".
import { useQuery } from '@tanstack/react-query';
import { getSyncStatus, hasDesktop } from '../bridge';
import { Spinner } from '../ui/Spinner';
import { downloadText, neverPulled, syncFacts } from './syncSummary';
import { STATUS_POLL_MS } from './useSyncStatus';

export const SYNC_STATUS_KEY = ['sync-status'] as const;

export interface FirstDownload {
  downloading: boolean;
  /** "Downloading your books…" with the records so far, of the total when known. */
  text: string;
}

const NOT_DOWNLOADING: FirstDownload = { downloading: false, text: '' };

/** Whether the model is still on its first download, from one status poll shared by the screens. */
export function useFirstDownload(model: string): FirstDownload {
  const query = useQuery({
    queryKey: SYNC_STATUS_KEY,
    queryFn: getSyncStatus,
    refetchInterval: STATUS_POLL_MS,
    enabled: hasDesktop(),
  });
  const status = query.data;
  if (!status || !neverPulled(status, model)) return NOT_DOWNLOADING;
  return { downloading: true, text: downloadText(syncFacts(status)) };
}

export function DownloadBanner({ text }: { text: string }) {
  return (
    <p
      role="status"
      className="mb-4 flex items-center gap-2 rounded-[var(--radius)] border border-info/30 bg-info/8 px-4 py-3 text-sm text-info"
    >
      <Spinner className="size-4" />
      {text}
    </p>
  );
}

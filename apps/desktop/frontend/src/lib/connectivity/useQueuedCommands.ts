import { useQuery } from '@tanstack/react-query';
import { getQueuedCommands } from '../bridge';
import { queryKeys } from '../queryKeys';
import type { Command } from '../types';

export const QUEUE_POLL_MS = 3_000;
const EMPTY: Command[] = [];

/** The host's queued document commands, shared by every component that shows them. */
export function useQueuedCommands(): Command[] {
  const query = useQuery({
    queryKey: queryKeys.queuedCommands,
    queryFn: getQueuedCommands,
    refetchInterval: QUEUE_POLL_MS,
  });
  return query.data ?? EMPTY;
}

import { getSyncStatus, hasDesktop } from '../bridge';

/**
 * Working offline, asked anew before each document action: the host is present and its fresh
 * status says the user switched offline. A failed status call counts as not offline.
 */
export async function isWorkingOffline(): Promise<boolean> {
  if (!hasDesktop()) return false;
  try {
    const status = await getSyncStatus();
    return status?.force_offline === true;
  } catch {
    return false;
  }
}

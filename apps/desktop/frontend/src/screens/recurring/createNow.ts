// "Create now": the server makes the template's next invoice at once. Templates travel to the
// server by synchronisation, so a template saved a moment ago is pushed first; without the
// server nothing can be made, and the user is told so rather than left waiting.
import { apiClient, errorText, isNetworkFailure } from '../../lib/api';
import { hasDesktop, Sync } from '../../lib/bridge';
import { isWorkingOffline } from '../../lib/connectivity/offline';
import type { Row } from '../../lib/records';
import { MODEL } from './recurringModel';

export const CREATE_NOW_OFFLINE =
  'Cannot reach the server. Creating an invoice now needs a connection; the schedule goes on once the server is back.';

export type CreateNowResult = { ok: true; invoice: Row } | { ok: false; message: string };

export async function createNow(templateId: string): Promise<CreateNowResult> {
  if (await isWorkingOffline()) return { ok: false, message: CREATE_NOW_OFFLINE };
  if (hasDesktop()) {
    // A failed sync is no reason to stop: the template may already be on the server, and the
    // request below tells what the server thinks.
    await Sync([MODEL]).catch(() => null);
  }
  try {
    const answer = await apiClient.post<{ data: Row }>(
      `/recurring-invoices/${encodeURIComponent(templateId)}/create-now`,
      {},
    );
    // The template's new run state (next date, last invoice) comes back with the next pull;
    // fetched now so the page shows it at once.
    if (hasDesktop()) await Sync([MODEL]).catch(() => null);
    return { ok: true, invoice: answer.data.data };
  } catch (failure) {
    if (isNetworkFailure(failure)) return { ok: false, message: CREATE_NOW_OFFLINE };
    return { ok: false, message: errorText(failure) };
  }
}

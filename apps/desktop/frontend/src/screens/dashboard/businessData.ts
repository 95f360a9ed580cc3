// Where the owner's figures come from: the server's reports while it can be reached, else the
// local copy of the books (with the time of the last synchronisation, so its age can be shown).
import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { apiClient } from '../../lib/api';
import { serverAvailable } from '../../lib/connectivity/useSyncStatus';
import { DEFAULT_ENTRY_CURRENCY } from '../../lib/format/money';
import { asText, useLocalList, type Row } from '../../lib/records';
import type { SyncStatus } from '../../lib/types';
import {
  dateText,
  figuresFromLocal,
  figuresFromReports,
  isCashAccount,
  monthStart,
  type BusinessFigures,
  type ReportAnswers,
} from './businessFigures';
import { DASHBOARD_REFRESH_MS } from './dashboardData';

const NONE: Row[] = [];

async function report(id: string, params: Record<string, string>) {
  const answer = await apiClient.get(`/reports/${id}`, { params });
  const data: unknown = answer.data?.data;
  if (!data || typeof data !== 'object') throw new Error(`the ${id} report had no data`);
  return data as Record<string, unknown>;
}

/** The five reports the figures are read from; fails when any of them does. */
export async function readReports(today: string): Promise<ReportAnswers> {
  const [balanceSheet, receivables, payables, month, year] = await Promise.all([
    report('balance-sheet', { as_of: today }),
    report('aging/receivables', { as_of: today }),
    report('aging/payables', { as_of: today }),
    report('profit-and-loss', { from: monthStart(today), to: today }),
    // With no start the server begins at the financial year's first day.
    report('profit-and-loss', { to: today }),
  ]);
  return { balanceSheet, receivables, payables, month, year };
}

export type BusinessView =
  | { state: 'loading' }
  | { state: 'ready'; source: 'reports'; figures: BusinessFigures }
  | { state: 'ready'; source: 'local'; figures: BusinessFigures; syncedAt: string | null };

export function useBusinessFigures(status: SyncStatus, enabled: boolean): BusinessView {
  const today = dateText(new Date());
  const online = serverAvailable(status);
  const accounts = useLocalList('accounts', { enabled }).data;
  const reports = useQuery({
    queryKey: ['dashboard', 'business', today],
    queryFn: () => readReports(today),
    enabled: enabled && online,
    refetchInterval: DASHBOARD_REFRESH_MS,
    retry: false,
  });
  const local = enabled && (!online || reports.isError);
  const companies = useLocalList('companies', { enabled: local }).data;
  const entries = useLocalList('journal_entries', { enabled: local }).data;
  const lines = useLocalList('journal_lines', { enabled: local }).data;
  const invoices = useLocalList('invoices', { enabled: local }).data;
  const bills = useLocalList('bills', { enabled: local }).data;
  const contacts = useLocalList('contacts', { enabled: local }).data;

  const cashIds = useMemo(
    () => new Set((accounts ?? NONE).filter(isCashAccount).map((a) => asText(a.id))),
    [accounts],
  );
  const fromReports = useMemo(
    () => (reports.data ? figuresFromReports(reports.data, cashIds) : null),
    [reports.data, cashIds],
  );
  const ready = companies && entries && lines && invoices && bills && contacts && accounts;
  const fromLocal = useMemo(() => {
    if (!local || !ready) return null;
    const company = companies[0];
    const base = asText(company?.base_currency);
    return figuresFromLocal(
      { accounts, entries, lines, invoices, bills, contacts },
      /^[A-Z]{3}$/.test(base) ? base : DEFAULT_ENTRY_CURRENCY,
      today,
      asText(company?.fiscal_year_start),
    );
  }, [local, ready, accounts, companies, entries, lines, invoices, bills, contacts, today]);

  if (online && fromReports && !reports.isError) {
    return { state: 'ready', source: 'reports', figures: fromReports };
  }
  if (fromLocal) {
    return {
      state: 'ready',
      source: 'local',
      figures: fromLocal,
      syncedAt: status.last_sync ?? null,
    };
  }
  return { state: 'loading' };
}

// The bank screen's reads from the server, and the runner its actions share.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import axios from 'axios';
import { useState } from 'react';
import { apiClient, errorFromBytes, errorText } from '../../lib/api';
import type { StatementImport, Summary, Workspace } from './bankLogic';

export const bankKeys = {
  all: ['bank'] as const,
  accounts: ['bank', 'accounts'] as const,
  workspace: (id: string) => ['bank', 'workspace', id] as const,
  imports: (id: string) => ['bank', 'imports', id] as const,
  openDocuments: (model: string) => ['bank', 'open-documents', model] as const,
  summary: (id: string, date: string, closing: number, opening: number) =>
    ['bank', 'summary', id, date, closing, opening] as const,
};

/** The failure's own message inside a byte answer (exports), else the shared error text. */
export function failureText(failure: unknown): string {
  if (axios.isAxiosError(failure)) {
    const fromBytes = errorFromBytes(failure.response?.data);
    if (fromBytes) return fromBytes;
  }
  return errorText(failure);
}

export function useBankAccounts() {
  return useQuery({
    queryKey: bankKeys.accounts,
    queryFn: async () =>
      ((await apiClient.get('/bank/accounts')).data?.data ?? []) as Record<string, unknown>[],
    retry: false,
  });
}

/** The account's open statement lines, unreconciled movements, proposals and last reconciliation. */
export function useWorkspace(accountId: string) {
  return useQuery({
    queryKey: bankKeys.workspace(accountId),
    queryFn: async () =>
      (await apiClient.get(`/bank/accounts/${accountId}/workspace`)).data.data as Workspace,
    retry: false,
  });
}

/** The account's latest statement imports, newest first, with how many of their lines are used. */
export function useImports(accountId: string) {
  return useQuery({
    queryKey: bankKeys.imports(accountId),
    queryFn: async () =>
      ((await apiClient.get(`/bank/accounts/${accountId}/imports`)).data?.data ??
        []) as StatementImport[],
    retry: false,
  });
}

/** Posted invoices or bills, read only while a payment is being made from a line. */
export function useOpenDocuments(model: 'invoices' | 'bills', enabled: boolean) {
  return useQuery({
    queryKey: bankKeys.openDocuments(model),
    queryFn: async () =>
      ((await apiClient.get(`/${model}`, { params: { status: 'posted', page_size: 500 } })).data
        ?.data ?? []) as Record<string, unknown>[],
    enabled,
    retry: false,
  });
}

/** The server's reconciliation figures for a statement date and its balances. */
export function useSummary(accountId: string, date: string, closing: number, opening: number) {
  return useQuery({
    queryKey: bankKeys.summary(accountId, date, closing, opening),
    queryFn: async () =>
      (
        await apiClient.get(`/bank/accounts/${accountId}/summary`, {
          params: {
            statement_date: date,
            closing_balance: closing,
            opening_balance: opening,
          },
        })
      ).data.data as Summary,
    enabled: /^\d{4}-\d{2}-\d{2}$/.test(date),
    retry: false,
    // The figures stay on screen while the next ones load, so the form does not jump.
    placeholderData: (previous) => previous,
  });
}

/** Runs an action: the notice it returns or its failure is shown, and every bank read is redone. */
export type Act = (what: () => Promise<string | null>) => Promise<void>;

export function useBankActions() {
  const client = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const act: Act = async (what) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      const done = await what();
      // The notice comes with the screen as it now is, not over the state it replaced.
      await client.invalidateQueries({ queryKey: bankKeys.all });
      if (done) setNotice(done);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  return { act, busy, error, notice };
}

// The backup screen's reads and actions against the local backup service.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import axios from 'axios';
import { useState } from 'react';
import { apiClient, downloadToFile, errorFromBytes, errorText } from '../../lib/api';
import { useConfirm } from '../../lib/confirm';
import { queryKeys } from '../../lib/queryKeys';
import {
  backupDate,
  readOverview,
  rowQuestion,
  type BackupEntry,
  type RowAction,
} from './backupLogic';

const OVERVIEW_POLL_MS = 15_000;

/** The message inside a raw-bytes error answer, else the shared error text. */
export function backupErrorText(failure: unknown): string {
  if (axios.isAxiosError(failure)) {
    const fromBytes = errorFromBytes(failure.response?.data);
    if (fromBytes) return fromBytes;
  }
  return errorText(failure);
}

/** The folder, the settings and the backups in it; read again now and then for scheduled runs. */
export function useOverview() {
  return useQuery({
    queryKey: queryKeys.localBackups,
    queryFn: async () => readOverview((await apiClient.get('/local-backups')).data?.data),
    refetchInterval: OVERVIEW_POLL_MS,
  });
}

export function useRefetchOverview() {
  const client = useQueryClient();
  return () => client.invalidateQueries({ queryKey: queryKeys.localBackups });
}

/**
 * Backing up now, cancelling a staged restore, and a listed backup's actions (restore and delete
 * asking first), with the one error or notice the last of them left.
 */
export function useBackupActions() {
  const refetch = useRefetchOverview();
  const confirm = useConfirm();
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busyRow, setBusyRow] = useState<string | null>(null);
  const [backingUp, setBackingUp] = useState(false);
  const [cancelling, setCancelling] = useState(false);

  const clearBoxes = () => {
    setError(null);
    setNotice(null);
  };

  const backUpNow = async () => {
    clearBoxes();
    setBackingUp(true);
    try {
      const answer = await apiClient.post('/local-backups');
      setNotice(`Backup saved: ${String(answer.data?.data?.name ?? '')}`);
    } catch (failure) {
      setError(backupErrorText(failure));
    } finally {
      setBackingUp(false);
      void refetch();
    }
  };

  const cancelRestore = async () => {
    clearBoxes();
    setCancelling(true);
    try {
      await apiClient.delete('/local-backups/restore');
      setNotice('The pending restore was cancelled.');
    } catch (failure) {
      setError(backupErrorText(failure));
    } finally {
      setCancelling(false);
      void refetch();
    }
  };

  const rowAction = async (backup: BackupEntry, action: RowAction) => {
    clearBoxes();
    const question = rowQuestion(action, backupDate(backup.created_at));
    if (question && !(await confirm(question))) return;
    const path = `/local-backups/${encodeURIComponent(backup.name)}`;
    setBusyRow(backup.name);
    try {
      if (action === 'copy') {
        const saved = await downloadToFile(`${path}/download`, undefined, backup.name);
        if (saved) setNotice(`Saved to ${saved}`);
      } else if (action === 'restore') {
        const answer = await apiClient.post(`${path}/restore`);
        const message = answer.data?.message;
        setNotice(typeof message === 'string' ? message : null);
      } else {
        await apiClient.delete(path);
        setNotice('Backup deleted.');
      }
    } catch (failure) {
      setError(backupErrorText(failure));
    } finally {
      setBusyRow(null);
      void refetch();
    }
  };

  /** Shows the outcome of an action taken elsewhere on the screen (saving the settings). */
  const report = (e: string | null, n: string | null) => {
    setError(e);
    setNotice(n);
  };

  return {
    error,
    notice,
    report,
    backingUp,
    cancelling,
    busyRow,
    backUpNow,
    cancelRestore,
    rowAction,
  };
}

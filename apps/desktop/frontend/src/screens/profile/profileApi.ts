// Server calls of the profile screen.
import { useIsMutating, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import axios from 'axios';
import { useCallback } from 'react';
import { apiClient, uploadFile } from '../../lib/api';
import { queryKeys } from '../../lib/queryKeys';

export interface ProfileChanges {
  first_name?: string;
  last_name?: string;
  email?: string;
  job_title?: string;
  bio?: string;
  password?: string;
  avatar?: string;
}

const PROFILE_SAVE = ['profile-save'] as const;

/** PUT /profile; every success marks the signed-in user stale so every screen shows it. */
export function useSaveProfile() {
  const client = useQueryClient();
  return useMutation({
    mutationKey: PROFILE_SAVE,
    mutationFn: async (changes: ProfileChanges) => {
      await apiClient.put('/profile', changes);
    },
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.me }),
  });
}

/** True while any profile save of this page runs. */
export function useProfileSaving(): boolean {
  return useIsMutating({ mutationKey: PROFILE_SAVE }) > 0;
}

/** Uploads the image and stores its address as the avatar. */
export function useSetAvatar() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: async (file: File) => {
      const uploaded = await uploadFile(file);
      if (!uploaded || typeof uploaded.url !== 'string' || uploaded.url === '') {
        throw new Error('The server did not return the uploaded file');
      }
      await apiClient.put('/profile', { avatar: uploaded.url });
    },
    onSuccess: () => client.invalidateQueries({ queryKey: queryKeys.me }),
  });
}

export function useDeleteAccount() {
  return useMutation({
    mutationFn: async () => {
      await apiClient.delete('/profile');
    },
  });
}

// ---- Two-factor sign-in ----

export interface TotpStatus {
  enabled: boolean;
  backup_codes_remaining: number;
}

export interface TotpSetup {
  secret: string;
  qr_code: string;
}

export function useTotpStatus() {
  return useQuery({
    queryKey: queryKeys.totpStatus,
    queryFn: async (): Promise<TotpStatus> => {
      const answer = await apiClient.get('/auth/totp/status');
      const data = answer.data?.data ?? {};
      return {
        enabled: data.enabled === true,
        backup_codes_remaining: Number.isFinite(data.backup_codes_remaining)
          ? Number(data.backup_codes_remaining)
          : 0,
      };
    },
  });
}

function codesFrom(answer: { data?: { data?: { backup_codes?: unknown } } }): string[] {
  const codes = answer.data?.data?.backup_codes;
  return Array.isArray(codes) ? codes.map(String) : [];
}

/** The four two-factor actions; enable, disable and new codes mark the status stale. */
export function useTwoFactor() {
  const client = useQueryClient();
  const stale = useCallback(
    () => client.invalidateQueries({ queryKey: queryKeys.totpStatus }),
    [client],
  );

  const setup = useCallback(async (): Promise<TotpSetup> => {
    const answer = await apiClient.post('/auth/totp/setup', {});
    const data = answer.data?.data ?? {};
    return { secret: String(data.secret ?? ''), qr_code: String(data.qr_code ?? '') };
  }, []);

  const enable = useCallback(
    async (secret: string, code: string): Promise<string[]> => {
      const answer = await apiClient.post('/auth/totp/enable', { secret, code: code.trim() });
      void stale();
      return codesFrom(answer);
    },
    [stale],
  );

  const disable = useCallback(
    async (password: string): Promise<void> => {
      await apiClient.post('/auth/totp/disable', { password });
      void stale();
    },
    [stale],
  );

  const regenerateCodes = useCallback(async (): Promise<string[]> => {
    const answer = await apiClient.post('/auth/totp/backup-codes', {});
    void stale();
    return codesFrom(answer);
  }, [stale]);

  return { setup, enable, disable, regenerateCodes };
}

/** The card's problem line: the answer's own message, else a plain apology. */
export function twoFactorProblem(failure: unknown): string {
  if (axios.isAxiosError(failure)) {
    const message = (failure.response?.data as { error?: { message?: unknown } } | undefined)?.error
      ?.message;
    if (typeof message === 'string' && message !== '') return message;
    return 'Something went wrong';
  }
  // A host failure (saving the codes) carries its own text.
  if (failure instanceof Error && failure.message) return failure.message;
  return 'Something went wrong';
}

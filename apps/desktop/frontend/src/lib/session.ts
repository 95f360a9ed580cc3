// The signed-in user, their permissions, and sign-out.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { apiClient } from './api';
import { deleteToken } from './bridge';
import { canWith, type PermissionSet } from './permissions';
import { queryKeys } from './queryKeys';

export interface UserRecord {
  id?: string;
  first_name?: string;
  last_name?: string;
  email?: string;
  role?: string;
  avatar?: string;
  job_title?: string;
  bio?: string;
  [key: string]: unknown;
}

export async function fetchMe(): Promise<UserRecord | null> {
  const answer = await apiClient.get('/auth/me');
  return (answer.data?.data as UserRecord) ?? null;
}

export async function fetchPermissions(): Promise<PermissionSet> {
  const answer = await apiClient.get('/auth/permissions');
  const data = answer.data?.data ?? {};
  return {
    permissions: Array.isArray(data.permissions) ? data.permissions : [],
    is_super: data.is_super === true,
  };
}

export function useMe(): UserRecord | undefined {
  const query = useQuery({ queryKey: queryKeys.me, queryFn: fetchMe, retry: false });
  return query.data ?? undefined;
}

export interface Permissions {
  can: (permission: string) => boolean;
  isSuper: boolean;
  isLoading: boolean;
  permissions: string[];
}

export function usePermissions(): Permissions {
  const query = useQuery({
    queryKey: queryKeys.myPermissions,
    queryFn: fetchPermissions,
    staleTime: 60_000,
  });
  const set = query.data;
  const can = useCallback((permission: string) => canWith(set, permission), [set]);
  return {
    can,
    isSuper: set?.is_super ?? false,
    isLoading: query.isLoading,
    permissions: set?.permissions ?? [],
  };
}

/** Signs out: tells the server (failures ignored), drops both tokens, then the whole cache. */
export function useLogout(): () => Promise<void> {
  const client = useQueryClient();
  return useCallback(async () => {
    try {
      // Bounded, so an unanswering server cannot hold the user in a signed-in window.
      await apiClient.post('/auth/logout', undefined, { timeout: 5000 });
    } catch {
      // The local sign-out goes ahead whether or not the server heard about it.
    }
    await deleteToken('access_token').catch(() => undefined);
    await deleteToken('refresh_token').catch(() => undefined);
    client.clear();
  }, [client]);
}

// Sign-in, second-factor verification and the first-run setup calls.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { apiClient } from '../../lib/api';
import { setToken, syncAfterSignIn } from '../../lib/bridge';
import { queryKeys } from '../../lib/queryKeys';
import type { UserRecord } from '../../lib/session';

export interface Tokens {
  access_token: string;
  refresh_token: string;
}

export interface SignedIn {
  tokens: Tokens;
  user: UserRecord;
}

export interface SecondFactorNeeded {
  totp_required: true;
  pending_token: string;
  method: 'app' | 'email';
}

export type SignInAnswer = SignedIn | SecondFactorNeeded;

export function needsSecondFactor(answer: SignInAnswer): answer is SecondFactorNeeded {
  return (answer as SecondFactorNeeded).totp_required === true;
}

function readTokens(data: unknown): Tokens {
  const tokens = (data as { tokens?: Partial<Tokens> } | null)?.tokens;
  if (!tokens || typeof tokens.access_token !== 'string' || tokens.access_token === '') {
    throw new Error('The server sent no sign-in tokens');
  }
  return { access_token: tokens.access_token, refresh_token: tokens.refresh_token ?? '' };
}

async function storeSession(data: unknown): Promise<SignedIn> {
  const tokens = readTokens(data);
  await setToken('access_token', tokens.access_token);
  await setToken('refresh_token', tokens.refresh_token);
  await syncAfterSignIn();
  return { tokens, user: ((data as { user?: UserRecord }).user ?? {}) as UserRecord };
}

export async function signIn(email: string, password: string): Promise<SignInAnswer> {
  const answer = await apiClient.post('/auth/login', { email, password });
  const data = answer.data?.data ?? {};
  if (data.totp_required === true) {
    return {
      totp_required: true,
      pending_token: typeof data.pending_token === 'string' ? data.pending_token : '',
      method: data.method === 'email' ? 'email' : 'app',
    };
  }
  return storeSession(data);
}

export interface VerifyInput {
  pending_token: string;
  code: string;
  trust_device?: boolean;
  backup?: boolean;
}

export async function verifySecondFactor(input: VerifyInput): Promise<SignedIn> {
  const path = input.backup ? '/auth/totp/backup-codes/verify' : '/auth/totp/verify';
  const answer = await apiClient.post(path, {
    pending_token: input.pending_token,
    code: input.code.trim(),
    trust_device: input.trust_device ?? false,
  });
  return storeSession(answer.data?.data ?? {});
}

export function useLogin() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ email, password }: { email: string; password: string }) =>
      signIn(email, password),
    onSuccess: (answer) => {
      if (!needsSecondFactor(answer)) client.setQueryData(queryKeys.me, answer.user);
    },
  });
}

export function useVerifyTwoFactor() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: verifySecondFactor,
    onSuccess: (answer) => client.setQueryData(queryKeys.me, answer.user),
  });
}

export interface SetupStatus {
  needed: boolean;
  token_required: boolean;
}

export async function fetchSetupStatus(limitMs?: number): Promise<SetupStatus> {
  const controller = new AbortController();
  const timer = limitMs ? setTimeout(() => controller.abort(), limitMs) : undefined;
  try {
    const answer = await apiClient.get('/setup/status', {
      timeout: limitMs ?? 0,
      signal: controller.signal,
    });
    const data = answer.data?.data ?? {};
    return { needed: data.needed === true, token_required: data.token_required === true };
  } finally {
    if (timer) clearTimeout(timer);
  }
}

/** Whether the server asks for setup, giving up after the limit; any failure counts as no. */
export async function setupNeededWithin(limitMs: number): Promise<boolean> {
  try {
    return (await fetchSetupStatus(limitMs)).needed;
  } catch {
    return false;
  }
}

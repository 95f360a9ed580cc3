// Sign-in, second-factor verification and the first-run setup calls. These pages are drawn before
// the application is loaded, so they use the plain HTTP client and keep their own busy state; the
// signed-in user is handed to the application's cache by whoever opens it (SignedOutHost).
import { useCallback, useState } from 'react';
import { setToken, syncAfterSignIn } from '../../lib/bridge';
import { answerData, request } from '../../lib/http';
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

async function storeSession(data: Record<string, unknown>): Promise<SignedIn> {
  const tokens = readTokens(data);
  await setToken('access_token', tokens.access_token);
  await setToken('refresh_token', tokens.refresh_token);
  await syncAfterSignIn();
  return { tokens, user: (data.user ?? {}) as UserRecord };
}

export async function signIn(email: string, password: string): Promise<SignInAnswer> {
  const data = answerData(await request('POST', '/auth/login', { email, password }));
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
  const answer = await request('POST', path, {
    pending_token: input.pending_token,
    code: input.code.trim(),
    trust_device: input.trust_device ?? false,
  });
  return storeSession(answerData(answer));
}

export interface Action<I, O> {
  run: (input: I) => Promise<O>;
  isPending: boolean;
}

/** Runs `fn`, telling whether a run is under way. */
function useAction<I, O>(fn: (input: I) => Promise<O>): Action<I, O> {
  const [isPending, setPending] = useState(false);
  const run = useCallback(
    async (input: I) => {
      setPending(true);
      try {
        return await fn(input);
      } finally {
        setPending(false);
      }
    },
    [fn],
  );
  return { run, isPending };
}

const signInWith = ({ email, password }: { email: string; password: string }) =>
  signIn(email, password);

export function useLogin(): Action<{ email: string; password: string }, SignInAnswer> {
  return useAction(signInWith);
}

export function useVerifyTwoFactor(): Action<VerifyInput, SignedIn> {
  return useAction(verifySecondFactor);
}

export interface SetupStatus {
  needed: boolean;
  token_required: boolean;
}

export async function fetchSetupStatus(limitMs?: number): Promise<SetupStatus> {
  const data = answerData(await request('GET', '/setup/status', undefined, { timeout: limitMs }));
  return { needed: data.needed === true, token_required: data.token_required === true };
}

/** Whether the server asks for setup, giving up after the limit; any failure counts as no. */
export async function setupNeededWithin(limitMs: number): Promise<boolean> {
  try {
    return (await fetchSetupStatus(limitMs)).needed;
  } catch {
    return false;
  }
}

/** Creates the company and its owner on a new server. */
export async function createCompany(body: unknown): Promise<void> {
  await request('POST', '/setup', body);
}

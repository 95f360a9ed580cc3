// The sign-in form's checks and the words of its failures.
import { bodyMessage, HttpFailure, topLevelMessage } from '../../lib/http';

export interface SignInValues {
  email: string;
  password: string;
}

export type SignInProblems = Partial<Record<keyof SignInValues, string>>;

// The address rule of the schema library the form used to check with, kept so the same
// addresses pass.
const EMAIL =
  /^(?:[A-Za-z0-9_'+\-]+\.)*[A-Za-z0-9_'+\-]*[A-Za-z0-9_+-]@(?:[A-Za-z0-9][A-Za-z0-9\-]*\.)+[A-Za-z]{2,}$/;

/** The problem with one field's value, or undefined. */
export function signInProblem(field: keyof SignInValues, value: string): string | undefined {
  if (field === 'email') return EMAIL.test(value) ? undefined : 'Invalid email';
  return value.length >= 6 ? undefined : 'Minimum 6 characters';
}

export function checkSignIn(values: SignInValues): SignInProblems {
  const problems: SignInProblems = {};
  for (const field of ['email', 'password'] as const) {
    const problem = signInProblem(field, values[field]);
    if (problem) problems[field] = problem;
  }
  return problems;
}

export const SIGN_IN_UNREACHABLE =
  'Cannot reach the Corbellane server. Check that it is running, then try again.';

/**
 * What a failed sign-in or code check says to the user: the server's own message ("Invalid
 * email or password"), else the page's text for a refusal; never the HTTP layer's wording
 * ("Request failed with status code 401"), which means nothing to a bookkeeper.
 */
export function signInFailureText(failure: unknown, fallback: string): string {
  if (failure instanceof HttpFailure) {
    if (failure.status === undefined) return SIGN_IN_UNREACHABLE;
    return bodyMessage(failure.body) ?? topLevelMessage(failure.body) ?? fallback;
  }
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== '' ? message : fallback;
}

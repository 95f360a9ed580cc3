// What the signed-out pages ask of whoever shows them: the router once the application is
// loaded, or the start-up shell that draws them before it is (src/start/).
import { createContext, useContext } from 'react';
import type { UserRecord } from '../../lib/session';

export type SignedOutPage = 'login' | 'setup';

export interface SignedOutHost {
  /** Opens the application at /app for the user who has just signed in; resolves once shown. */
  enterApp(user: UserRecord): Promise<void>;
  /** Goes to another signed-out page, in place of the current address when `replace`. */
  go(page: SignedOutPage, replace?: boolean): Promise<void> | void;
}

export const SignedOutHostContext = createContext<SignedOutHost | null>(null);

export function useSignedOutHost(): SignedOutHost {
  const host = useContext(SignedOutHostContext);
  if (!host) throw new Error('a signed-out page needs a SignedOutHost');
  return host;
}

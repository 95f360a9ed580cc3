// Whether a new server must be set up before anyone can sign in. The sign-in page is drawn at
// once and this question goes out beside it: a server that answers slowly, or not at all, never
// holds the page back, and a late answer moves only a user who is still where it was asked.
import { setupNeededWithin } from '../screens/auth/authApi';

/** How long the sign-in page waits for the server's setup answer before giving up on it. */
export const SETUP_CHECK_LIMIT_MS = 4000;

/** The parts of the router the check uses. */
export interface SetupCheckRouter {
  /** Where the router is or is going (updated as soon as a navigation starts). */
  readonly latestLocation: { href: string };
  navigate(options: { to: '/auth/setup'; replace: true }): Promise<void>;
}

/**
 * Asks the server, and when it needs setting up goes to the setup wizard in place of the page at
 * `askedAt`, unless the user has left that page meanwhile. Resolves whether it moved; never fails.
 */
export async function sendToSetupWhenNeeded(
  router: SetupCheckRouter,
  askedAt: string,
  needed: () => Promise<boolean> = () => setupNeededWithin(SETUP_CHECK_LIMIT_MS),
): Promise<boolean> {
  if (!(await needed())) return false;
  if (router.latestLocation.href !== askedAt) return false;
  try {
    await router.navigate({ to: '/auth/setup', replace: true });
    return true;
  } catch {
    // A failed navigation leaves the sign-in page, which is where the user already is.
    return false;
  }
}

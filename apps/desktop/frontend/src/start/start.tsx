// The start-up. A window that opens signed out draws the sign-in pages with React alone, without
// the router, the query cache or the screens, and loads the application only when the user signs
// in or the address names one of its routes; a signed-in window loads it at once.
import { StrictMode } from 'react';
import type { Root } from 'react-dom/client';
import { hasAccessToken } from '../lib/bridge';
import type { UserRecord } from '../lib/session';
import { ThemeProvider } from '../lib/theme/ThemeProvider';
import type { SignedOutPage } from '../screens/auth/signedOutHost';
import { APP_ADDRESS, PAGE_ADDRESS, startTarget } from './addresses';
import { SignedOutStart } from './SignedOutStart';

export interface OpenApp {
  /** The token question's answer, when already known. */
  signedIn?: boolean;
  /** The user who has just signed in, for the application's cache. */
  user?: UserRecord;
  /** Keep what is shown until the application can be drawn in its place (after a sign-in). */
  holdUntilReady?: boolean;
  /** The address to open the application at, as a new history entry. */
  address?: string;
}

export type StartDecision = { page: SignedOutPage } | { app: OpenApp };

/**
 * Where an address leads: a signed-out page, drawn here, or the application. The signed-out
 * addresses first ask for the token, as the router's guards would.
 */
export async function decide(hash: string): Promise<StartDecision> {
  const target = startTarget(hash);
  if (target === null) return { app: {} };
  if (await hasAccessToken()) {
    // Where the router's redirects would send a signed-in user.
    history.replaceState(history.state, '', APP_ADDRESS);
    return { app: { signedIn: true } };
  }
  const page = target === 'index' ? 'login' : target;
  if (location.hash !== PAGE_ADDRESS[page]) {
    history.replaceState(history.state, '', PAGE_ADDRESS[page]);
  }
  return { page };
}

/** Draws what the window's address asks for into `root`. */
export async function start(root: Root): Promise<void> {
  let opening: Promise<void> | null = null;
  const openApp = (options: OpenApp): Promise<void> => {
    opening ??= import('./openApp')
      .then(({ applicationElement }) => applicationElement(options))
      .then((element) => root.render(element))
      .catch((failure: unknown) => {
        opening = null;
        throw failure;
      });
    return opening;
  };

  const first = await decide(location.hash);
  if ('app' in first) {
    await openApp(first.app);
    return;
  }
  root.render(
    <StrictMode>
      <ThemeProvider>
        <SignedOutStart initial={first.page} decide={decide} openApp={openApp} />
      </ThemeProvider>
    </StrictMode>,
  );
}

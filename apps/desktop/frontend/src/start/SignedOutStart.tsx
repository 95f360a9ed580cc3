import { lazy, startTransition, Suspense, useEffect, useMemo, useState } from 'react';
import { sendToSetupWhenNeeded, type SetupCheckRouter } from '../router/setupCheck';
import LoginPage from '../screens/auth/LoginPage';
import {
  SignedOutHostContext,
  type SignedOutHost,
  type SignedOutPage,
} from '../screens/auth/signedOutHost';
import { SignedOutFrame } from '../shell/SignedOutFrame';
import { APP_ADDRESS, PAGE_ADDRESS } from './addresses';
import type { OpenApp, StartDecision } from './start';

// A new server is rare: the wizard's code is fetched only when it is shown.
const SetupPage = lazy(() => import('../screens/auth/SetupPage'));

export interface SignedOutStartProps {
  initial: SignedOutPage;
  decide: (hash: string) => Promise<StartDecision>;
  openApp: (options: OpenApp) => Promise<void>;
}

/** One arrival at a page; a new one each time, so arriving at the same page again counts. */
interface Arrival {
  page: SignedOutPage;
}

// As a transition: the page on screen stays until the next one's code is loaded, as it does
// when the router moves between them.
const arriveAt = (set: (a: Arrival) => void, page: SignedOutPage) =>
  startTransition(() => set({ page }));

/**
 * The signed-out pages as the start-up draws them, keeping the addresses the router would: the
 * sign-in page sends a new server to setup, signing in opens the application at /app, and an
 * address typed or set from outside is followed (to the application when it names its routes).
 */
export function SignedOutStart({ initial, decide, openApp }: SignedOutStartProps) {
  const [arrival, setArrival] = useState<Arrival>(() => ({ page: initial }));

  const host = useMemo<SignedOutHost>(() => {
    const go = (page: SignedOutPage, replace = false) => {
      if (replace) history.replaceState(history.state, '', PAGE_ADDRESS[page]);
      else history.pushState(null, '', PAGE_ADDRESS[page]);
      arriveAt(setArrival, page);
    };
    return {
      go,
      enterApp: async (user) => {
        await openApp({ signedIn: true, user, holdUntilReady: true, address: APP_ADDRESS });
      },
    };
  }, [openApp]);

  useEffect(() => {
    if (arrival.page !== 'login') return;
    // The sign-in page is drawn at once; a server that needs setting up moves the user on when
    // it says so, unless they have left the page meanwhile.
    const router: SetupCheckRouter = {
      get latestLocation() {
        return { href: location.hash };
      },
      navigate: async () => host.go('setup', true),
    };
    void sendToSetupWhenNeeded(router, location.hash);
  }, [arrival, host]);

  useEffect(() => {
    let latest = 0;
    const follow = () => {
      const asked = ++latest;
      void decide(location.hash).then((next) => {
        if (asked !== latest) return;
        if ('app' in next) void openApp(next.app);
        else arriveAt(setArrival, next.page);
      });
    };
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, [decide, openApp]);

  return (
    <SignedOutHostContext.Provider value={host}>
      <SignedOutFrame>
        <Suspense fallback={null}>
          {arrival.page === 'login' ? <LoginPage /> : <SetupPage />}
        </Suspense>
      </SignedOutFrame>
    </SignedOutHostContext.Provider>
  );
}

// Builds the router from the route table: guards, the two layouts, and one lazily loaded screen
// (or "coming soon" panel) per signed-in route.
import {
  createHashHistory,
  createRootRoute,
  createRoute,
  createRouter,
  ErrorComponent,
  lazyRouteComponent,
  Outlet,
  redirect,
  type AnyRoute,
  type RouterHistory,
} from '@tanstack/react-router';
import { hasAccessToken } from '../lib/bridge';
import LoginPage from '../screens/auth/LoginPage';
import { AuthShell } from '../shell/AuthShell';
import {
  childPath,
  discoverRegistrations,
  resolveRoutes,
  SIGNED_IN_REDIRECTS,
  type ScreenRegistration,
} from './routeTable';
import { replacingFirstFrame, useFirstFrameGone } from './firstFrame';
import { sendToSetupWhenNeeded } from './setupCheck';

/** The plain page for an address that matches no route. */
function NotFound() {
  useFirstFrameGone();
  return <p className="p-8 text-sm text-fg-2">Not Found</p>;
}

const RouteError = replacingFirstFrame(ErrorComponent);

export interface AppRouterOptions {
  history?: RouterHistory;
  registrations?: ScreenRegistration[];
  /** Whether an access token is stored (the host's credential store, through the bridge). */
  hasToken?: () => Promise<boolean>;
  /**
   * The answer to that question when the start-up already has it (it has just signed in, or has
   * just read the token): the first guard takes it instead of asking the host again.
   */
  knownSignedIn?: boolean;
}

type GuardCause = 'enter' | 'stay' | 'preload';

export function createAppRouter({
  history = createHashHistory(),
  registrations = discoverRegistrations(),
  hasToken: askHost = hasAccessToken,
  knownSignedIn,
}: AppRouterOptions = {}) {
  let known = knownSignedIn ?? null;
  const hasToken = async (): Promise<boolean> => {
    const answer = known;
    known = null;
    return answer ?? (await askHost());
  };

  // The `/` route reads the token to choose a layout; the guard of the layout it sends the user
  // to takes that same answer, once, instead of asking the host again: each read is a round
  // trip through the window shell, and at start-up nothing can be drawn until they are done.
  let handedOver: boolean | null = null;
  const guardSignedIn = async (cause: GuardCause): Promise<boolean> => {
    const answer = cause === 'enter' ? handedOver : null;
    if (cause === 'enter') handedOver = null;
    return answer ?? (await hasToken());
  };

  const rootRoute = createRootRoute({ component: Outlet });

  const indexRoute = createRoute({
    getParentRoute: () => rootRoute,
    path: '/',
    beforeLoad: async ({ cause }) => {
      const yes = await hasToken();
      if (cause === 'enter') handedOver = yes;
      throw redirect({ to: yes ? '/app' : '/auth/login', replace: true });
    },
  });

  const authRoute = createRoute({
    getParentRoute: () => rootRoute,
    path: 'auth',
    component: AuthShell,
    beforeLoad: async ({ cause }) => {
      if (await guardSignedIn(cause)) throw redirect({ to: '/app', replace: true });
    },
  });

  const authIndexRoute = createRoute({
    getParentRoute: () => authRoute,
    path: '/',
    beforeLoad: () => {
      throw redirect({ to: '/auth/login', replace: true });
    },
  });

  const loginRoute = createRoute({
    getParentRoute: () => authRoute,
    path: 'login',
    beforeLoad: ({ cause, location }) => {
      // A new server is set up first, but the page does not wait for the server to say so: it
      // is drawn at once and the answer, when it comes, moves the user on.
      if (cause === 'enter') void sendToSetupWhenNeeded(router, location.href);
    },
    component: LoginPage,
  });

  const setupRoute = createRoute({
    getParentRoute: () => authRoute,
    path: 'setup',
    component: lazyRouteComponent(() => import('../screens/auth/SetupPage')),
  });

  const appRoute = createRoute({
    getParentRoute: () => rootRoute,
    path: 'app',
    component: lazyRouteComponent(() =>
      import('../shell/AppLayout').then(({ AppLayout }) => ({
        default: replacingFirstFrame(AppLayout),
      })),
    ),
    beforeLoad: async ({ cause }) => {
      if (!(await guardSignedIn(cause))) throw redirect({ to: '/auth/login', replace: true });
    },
  });

  const screenRoutes: AnyRoute[] = resolveRoutes(registrations).map((entry) =>
    createRoute({
      getParentRoute: () => appRoute,
      path: childPath(entry.path),
      component: lazyRouteComponent(
        entry.load ??
          (() =>
            import('../shell/ComingSoon').then(({ ComingSoon }) => ({
              default: () => <ComingSoon title={entry.title} />,
            }))),
      ),
    }),
  );

  const redirectRoutes: AnyRoute[] = SIGNED_IN_REDIRECTS.map(([from, to]) =>
    createRoute({
      getParentRoute: () => appRoute,
      path: childPath(from),
      beforeLoad: () => {
        throw redirect({ to, replace: true });
      },
    }),
  );

  const routeTree = rootRoute.addChildren([
    indexRoute,
    authRoute.addChildren([authIndexRoute, loginRoute, setupRoute]),
    appRoute.addChildren([...screenRoutes, ...redirectRoutes]),
  ]);

  const router = createRouter({
    routeTree,
    history,
    defaultPreload: 'intent',
    defaultNotFoundComponent: NotFound,
    defaultErrorComponent: RouteError,
    defaultPendingMs: 300,
    scrollRestoration: false,
  });
  return router;
}

export type AppRouter = ReturnType<typeof createAppRouter>;

// The application, loaded after the start-up: router, query cache and screens.
import { StrictMode, type ReactElement } from 'react';
import { App } from '../App';
import { applyAccountingStatusTones } from '../lib/format/status';
import { createQueryClient } from '../lib/queryClient';
import { queryKeys } from '../lib/queryKeys';
import { createAppRouter } from '../router/router';
import type { OpenApp } from './start';

applyAccountingStatusTones();

/**
 * The application at the window's address. After a sign-in its first route is loaded before it
 * is handed back, so the sign-in page stays until the application can be drawn in its place.
 */
export async function applicationElement({
  signedIn,
  user,
  holdUntilReady = false,
  address,
}: OpenApp): Promise<ReactElement> {
  if (address) history.pushState(null, '', address);
  const queryClient = createQueryClient();
  if (user) queryClient.setQueryData(queryKeys.me, user);
  const router = createAppRouter({ knownSignedIn: signedIn });
  if (holdUntilReady) await router.load();
  return (
    <StrictMode>
      <App router={router} queryClient={queryClient} />
    </StrictMode>
  );
}

// The sign-in page's code. The page is where a fresh program starts, so vite.config.ts also names
// its chunk in index.html as a module preload: it is fetched beside the entry script instead of
// after the router has decided where to go.
import type { ScreenModule } from './routeTable';

export function loadSignInPage(): Promise<ScreenModule> {
  return import('../screens/auth/LoginPage');
}

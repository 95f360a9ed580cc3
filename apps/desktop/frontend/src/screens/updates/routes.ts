import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/updates', load: () => import('./UpdatesScreen') },
];

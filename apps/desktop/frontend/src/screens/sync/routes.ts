import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/sync', load: () => import('./SyncScreen') },
];

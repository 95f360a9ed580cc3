import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/profile', load: () => import('./ProfileScreen') },
];

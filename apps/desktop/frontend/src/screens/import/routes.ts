import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/import', load: () => import('./ImportScreen') },
];

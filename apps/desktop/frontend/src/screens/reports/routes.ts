import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/reports', load: () => import('./ReportsScreen') },
];

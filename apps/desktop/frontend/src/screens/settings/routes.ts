import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/settings', load: () => import('./SettingsScreen') },
];

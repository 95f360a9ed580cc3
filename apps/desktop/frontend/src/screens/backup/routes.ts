import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/data-backup', load: () => import('./BackupScreen') },
];

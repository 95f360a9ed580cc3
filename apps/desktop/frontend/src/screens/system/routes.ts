import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/system/', load: () => import('./SystemHub') },
  { path: '/app/system/activity', load: () => import('./ActivityScreen') },
  { path: '/app/system/cron', load: () => import('./CronScreen') },
  { path: '/app/system/dashboard-settings', load: () => import('./DashboardSettingsScreen') },
  { path: '/app/system/files', load: () => import('./FilesScreen') },
  { path: '/app/system/health', load: () => import('./HealthScreen') },
  { path: '/app/system/jobs', load: () => import('./JobsScreen') },
  { path: '/app/system/notifications', load: () => import('./NotificationsScreen') },
  { path: '/app/system/performance', load: () => import('./PerformanceScreen') },
  { path: '/app/system/security', load: () => import('./SecurityScreen') },
  { path: '/app/system/users', load: () => import('./UsersScreen') },
  { path: '/app/system/roles', load: () => import('./RolesScreen') },
  { path: '/app/system/support', load: () => import('./SupportScreen') },
  { path: '/app/system/support/$id', load: () => import('./TicketScreen') },
];

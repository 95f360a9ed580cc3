// The signed-in route table. Every route is listed here with its title; a screen takes over its
// route by exporting a registration from a `routes.ts` file anywhere under src/screens/ — until
// then the route shows a "coming soon" panel inside the layout.
import type { ComponentType } from 'react';
import { MODELS } from '../lib/models';

export type ScreenModule = { default: ComponentType };
export type ScreenLoader = () => Promise<ScreenModule>;

export interface ScreenRegistration {
  /** The full route, as in the table below ("/app/sync", "/app/accounts/$id/edit"). */
  path: string;
  load: ScreenLoader;
  title?: string;
}

export interface RouteEntry {
  path: string;
  title: string;
}

/** Resources whose list, new and edit pages follow one pattern. */
export const RESOURCE_ROUTES: [model: string, title: string][] = MODELS.map((m) => [
  m.name,
  m.title,
]);

export const SIGNED_IN_ROUTES: RouteEntry[] = [
  { path: '/app/', title: 'Dashboard' },
  { path: '/app/sync', title: 'Sync' },
  { path: '/app/settings', title: 'Settings' },
  { path: '/app/profile', title: 'Profile' },
  { path: '/app/data-backup', title: 'Backup & restore' },
  { path: '/app/import', title: 'Import data' },
  { path: '/app/updates', title: 'Software updates' },
  { path: '/app/reports', title: 'Reports' },
  { path: '/app/bank-reconciliation', title: 'Bank Reconciliation' },
  ...RESOURCE_ROUTES.flatMap(([model, title]) => [
    { path: `/app/${model}/`, title },
    { path: `/app/${model}/new`, title },
    { path: `/app/${model}/$id/edit`, title },
  ]),
  { path: '/app/system/', title: 'System' },
  { path: '/app/system/activity', title: 'Activity' },
  { path: '/app/system/cron', title: 'Cron Schedules' },
  { path: '/app/system/dashboard-settings', title: 'Dashboard settings' },
  { path: '/app/system/files', title: 'File Storage' },
  { path: '/app/system/health', title: 'System Health' },
  { path: '/app/system/jobs', title: 'Background Jobs' },
  { path: '/app/system/notifications', title: 'Notifications' },
  { path: '/app/system/performance', title: 'Performance' },
  { path: '/app/system/roles', title: 'Roles & Permissions' },
  { path: '/app/system/security', title: 'Security' },
  { path: '/app/system/support', title: 'Support' },
  { path: '/app/system/support/$id', title: 'Support' },
  { path: '/app/system/users', title: 'Users' },
];

/**
 * Quick-access "new record" tiles of screens that have no new page of their own lead to the
 * screen itself, where its own "New" action lives.
 */
export const SIGNED_IN_REDIRECTS: [from: string, to: string][] = [
  ['/app/system/users/new', '/app/system/users'],
  ['/app/reports/new', '/app/reports'],
  ['/app/import/new', '/app/import'],
  ['/app/bank-reconciliation/new', '/app/bank-reconciliation'],
];

export interface ResolvedRoute extends RouteEntry {
  load: ScreenLoader | null;
}

/** The route table with each registered screen in place of its "coming soon" panel. */
export function resolveRoutes(
  registrations: ScreenRegistration[],
  table: RouteEntry[] = SIGNED_IN_ROUTES,
): ResolvedRoute[] {
  const byPath = new Map<string, ScreenRegistration>();
  for (const r of registrations) byPath.set(normalisePath(r.path), r);
  const resolved: ResolvedRoute[] = table.map((entry) => {
    const reg = byPath.get(normalisePath(entry.path));
    byPath.delete(normalisePath(entry.path));
    return { ...entry, title: reg?.title ?? entry.title, load: reg?.load ?? null };
  });
  for (const reg of byPath.values()) {
    resolved.push({ path: reg.path, title: reg.title ?? '', load: reg.load });
  }
  return resolved;
}

/** "/app/accounts/" and "/app/accounts" name the same route. */
export function normalisePath(path: string): string {
  return path.length > 1 ? path.replace(/\/+$/, '') : path;
}

/** The route's path below "/app", as the router's child route wants it ("/" for the dashboard). */
export function childPath(path: string): string {
  const rest = normalisePath(path)
    .replace(/^\/app/, '')
    .replace(/^\//, '');
  return rest === '' ? '/' : rest;
}

function isRegistration(value: unknown): value is ScreenRegistration {
  return (
    !!value &&
    typeof value === 'object' &&
    typeof (value as ScreenRegistration).path === 'string' &&
    typeof (value as ScreenRegistration).load === 'function'
  );
}

/** Every registration exported by the screens' `routes.ts` files. */
export function discoverRegistrations(
  modules: Record<string, unknown> = import.meta.glob('../screens/**/routes.ts', { eager: true }),
): ScreenRegistration[] {
  const found: ScreenRegistration[] = [];
  for (const mod of Object.values(modules)) {
    const routes = (mod as { routes?: unknown }).routes;
    if (Array.isArray(routes)) found.push(...routes.filter(isRegistration));
  }
  return found;
}

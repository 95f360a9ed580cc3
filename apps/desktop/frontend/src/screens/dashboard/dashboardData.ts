// The dashboard's figures: four server reads (each falling back quietly), and the small rules
// that turn them into the greeting, the chart points and the ring's slices.
import { useQuery } from '@tanstack/react-query';
import { apiClient } from '../../lib/api';

export const DASHBOARD_REFRESH_MS = 60_000;

export interface ActivityEvent {
  id: string;
  severity: 'info' | 'warn' | 'critical' | string;
  summary: string;
  action: string;
  ip_address?: string | null;
  user_id?: string;
  created_at: string;
}

export interface ActivityStats {
  info: number;
  warn: number;
  critical: number;
  total: number;
}

export const NO_STATS: ActivityStats = { info: 0, warn: 0, critical: 0, total: 0 };

export function greeting(now: Date = new Date()): string {
  const hour = now.getHours();
  if (hour < 12) return 'Good morning';
  if (hour < 17) return 'Good afternoon';
  return 'Good evening';
}

export function greetingTitle(firstName: string | undefined | null, now?: Date): string {
  return `${greeting(now)}, ${firstName ? firstName : 'there'}`;
}

/** "localhost" for the loopback addresses, the address itself otherwise. */
export function addressText(ip: string): string {
  return ip === '::1' || ip === '127.0.0.1' ? 'localhost' : ip;
}

const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function readStats(data: unknown): ActivityStats {
  if (!data || typeof data !== 'object') return NO_STATS;
  const d = data as Record<string, unknown>;
  return {
    info: count(d.info),
    warn: count(d.warn),
    critical: count(d.critical),
    total: count(d.total),
  };
}

function isEvent(value: unknown): value is ActivityEvent {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

export interface DayPoint {
  day: string;
  count: number;
}

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

/**
 * Seven points, six days ago to today by the local calendar, each the number of the given events
 * created that day and labelled with the short weekday name in the user's locale.
 */
export function dailyCounts(
  events: readonly ActivityEvent[],
  now: Date = new Date(),
  locale?: string,
): DayPoint[] {
  const days: { key: string; point: DayPoint }[] = [];
  const weekday = new Intl.DateTimeFormat(locale, { weekday: 'short' });
  for (let back = 6; back >= 0; back--) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
    days.push({ key: dayKey(d), point: { day: weekday.format(d), count: 0 } });
  }
  const byKey = new Map(days.map((d) => [d.key, d.point]));
  for (const event of events) {
    const t = Date.parse(event.created_at);
    if (Number.isNaN(t)) continue;
    const point = byKey.get(dayKey(new Date(t)));
    if (point) point.count++;
  }
  return days.map((d) => d.point);
}

export const SEVERITY_COLOURS = { warn: '#D97706', critical: '#DC2626' };

export interface Slice {
  name: 'Info' | 'Warn' | 'Critical';
  value: number;
  colour: string;
}

/** The ring's slices without the empty ones; no events at all show one "Info" slice of 1. */
export function severitySlices(stats: ActivityStats | null | undefined, accent: string): Slice[] {
  if (!stats || stats.total === 0) return [{ name: 'Info', value: 1, colour: accent }];
  const slices: Slice[] = [
    { name: 'Info', value: stats.info, colour: accent },
    { name: 'Warn', value: stats.warn, colour: SEVERITY_COLOURS.warn },
    { name: 'Critical', value: stats.critical, colour: SEVERITY_COLOURS.critical },
  ];
  return slices.filter((s) => s.value > 0);
}

/** A read that yields the fallback on any failure, without a message. */
async function quietly<T>(read: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await read();
  } catch {
    return fallback;
  }
}

export const dashboardKeys = {
  users: ['dashboard', 'users-count'] as const,
  stats: ['dashboard', 'activity-stats'] as const,
  notifications: ['dashboard', 'unread-notifications'] as const,
  recent: ['dashboard', 'recent-activity'] as const,
};

export function useUsersCount() {
  return useQuery({
    queryKey: dashboardKeys.users,
    queryFn: () =>
      quietly(async () => {
        const answer = await apiClient.get('/users', { params: { page_size: 1 } });
        return count(answer.data?.meta?.total);
      }, 0),
    refetchInterval: DASHBOARD_REFRESH_MS,
  });
}

export function useActivityStats() {
  return useQuery({
    queryKey: dashboardKeys.stats,
    queryFn: () =>
      quietly(
        async () => readStats((await apiClient.get('/user-activity/stats')).data?.data),
        NO_STATS,
      ),
    refetchInterval: DASHBOARD_REFRESH_MS,
  });
}

export function useUnreadNotifications() {
  return useQuery({
    queryKey: dashboardKeys.notifications,
    queryFn: () =>
      quietly(async () => count((await apiClient.get('/notifications')).data?.unread), 0),
    refetchInterval: DASHBOARD_REFRESH_MS,
  });
}

export function useRecentActivity() {
  return useQuery({
    queryKey: dashboardKeys.recent,
    queryFn: () =>
      quietly(async () => {
        const answer = await apiClient.get('/user-activity', { params: { page_size: 8 } });
        const list: unknown = answer.data?.data;
        return Array.isArray(list) ? list.filter(isEvent) : [];
      }, [] as ActivityEvent[]),
    refetchInterval: DASHBOARD_REFRESH_MS,
  });
}

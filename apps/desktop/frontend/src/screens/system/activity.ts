// The audit log: events, their 24-hour statistics, and the screen's filters.
import { dataOf, num, obj, objList, str } from './read';

export type Severity = 'info' | 'warn' | 'critical';

export interface ActivityEvent {
  id: string;
  severity: Severity | string;
  summary: string;
  action: string;
  ip_address: string;
  user_id: string;
  created_at: string;
}

export interface ActivityStats {
  info: number;
  warn: number;
  critical: number;
  total: number;
}

export const NO_STATS: ActivityStats = { info: 0, warn: 0, critical: 0, total: 0 };

export function pickStats(body: unknown): ActivityStats {
  const d = obj(dataOf(body));
  return { info: num(d.info), warn: num(d.warn), critical: num(d.critical), total: num(d.total) };
}

export function pickEvents(body: unknown): ActivityEvent[] {
  return objList(dataOf(body)).map((e, i) => ({
    id: str(e.id) || String(i),
    severity: str(e.severity),
    summary: str(e.summary),
    action: str(e.action),
    ip_address: str(e.ip_address),
    user_id: str(e.user_id),
    created_at: str(e.created_at),
  }));
}

export type ActivityFilter = 'all' | 'flagged' | 'critical';

/** Events of the chosen kind whose summary and action contain the search text. */
export function filterEvents(
  events: readonly ActivityEvent[],
  filter: ActivityFilter,
  search: string,
): ActivityEvent[] {
  const needle = search.trim().toLowerCase();
  return events.filter((e) => {
    if (filter === 'flagged' && e.severity === 'info') return false;
    if (filter === 'critical' && e.severity !== 'critical') return false;
    return needle === '' || `${e.summary} ${e.action}`.toLowerCase().includes(needle);
  });
}

/** How many different people appear in the feed. */
export function activeUsers(events: readonly ActivityEvent[]): number {
  return new Set(events.map((e) => e.user_id).filter((id) => id !== '')).size;
}

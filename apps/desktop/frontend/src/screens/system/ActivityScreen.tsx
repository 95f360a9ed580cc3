import { Activity, AlertTriangle, Flag, Search, Users } from 'lucide-react';
import { useMemo, useState } from 'react';
import { PageHeader } from '../../lib/ui/PageHeader';
import {
  activeUsers,
  filterEvents,
  NO_STATS,
  pickEvents,
  pickStats,
  type ActivityEvent,
  type ActivityFilter,
} from './activity';
import { addressText, countText, relative } from './format';
import { systemKeys } from './keys';
import { useServerRead } from './read';
import { EmptyState, Loading, Panel, StatCard, StatGrid } from './ui';

const NO_EVENTS: ActivityEvent[] = [];

// The whole log is read, so search and filters reach every event; it is drawn a step at a time
// so that a long log does not put thousands of rows on the page at once.
export const EVENTS_STEP = 100;

const FILTERS: [ActivityFilter, string][] = [
  ['all', 'All'],
  ['flagged', 'Flagged'],
  ['critical', 'Critical'],
];

const DOT: Record<string, string> = {
  info: 'bg-info',
  warn: 'bg-warning',
  critical: 'bg-danger',
};

export default function ActivityScreen() {
  const stats = useServerRead({
    key: systemKeys.activityStats,
    path: '/user-activity/stats',
    pick: pickStats,
    fallback: NO_STATS,
    intervalMs: 60_000,
  });
  const feed = useServerRead({
    key: systemKeys.activityFeed,
    path: '/user-activity',
    allPages: true,
    pick: pickEvents,
    fallback: NO_EVENTS,
    intervalMs: 30_000,
  });
  const [filter, setFilter] = useState<ActivityFilter>('all');
  const [search, setSearch] = useState('');
  const [limit, setLimit] = useState(EVENTS_STEP);

  const s = stats.data ?? NO_STATS;
  const events = feed.data ?? NO_EVENTS;
  const shown = useMemo(() => filterEvents(events, filter, search), [events, filter, search]);

  return (
    <>
      <PageHeader
        title="Activity"
        description="Audit log across the platform"
        actions={
          <label className="relative">
            <Search
              aria-hidden="true"
              className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted"
            />
            <input
              type="search"
              aria-label="Search"
              placeholder="Search…"
              value={search}
              onChange={(e) => {
                setSearch(e.target.value);
                setLimit(EVENTS_STEP);
              }}
              className="h-9 w-56 rounded-[var(--radius)] border border-line bg-page pr-3 pl-9 text-sm text-fg outline-none focus:border-accent"
            />
          </label>
        }
      />
      <StatGrid>
        <StatCard label="Events" value={s.total} icon={Activity} />
        <StatCard label="Flagged" value={s.warn + s.critical} icon={Flag} tone="warning" />
        <StatCard label="Critical" value={s.critical} icon={AlertTriangle} tone="danger" />
        <StatCard label="Active users" value={activeUsers(events)} icon={Users} tone="info" />
      </StatGrid>

      <div role="group" aria-label="Severity" className="mb-4 flex gap-2">
        {FILTERS.map(([value, label]) => (
          <button
            key={value}
            type="button"
            aria-pressed={filter === value}
            onClick={() => {
              setFilter(value);
              setLimit(EVENTS_STEP);
            }}
            className={`h-8 rounded-full border px-3 text-sm ${
              filter === value
                ? 'border-accent bg-accent text-on-accent'
                : 'border-line bg-page text-fg-2 hover:bg-hover'
            }`}
          >
            {label}
          </button>
        ))}
      </div>

      <Panel title="Recent events" description={countText(shown.length, 'event')}>
        {feed.data === undefined ? (
          <Loading />
        ) : shown.length === 0 ? (
          <EmptyState
            icon={Activity}
            title="No activity yet."
            hint="Events will appear here as they happen."
          />
        ) : (
          <>
            <ul className="divide-y divide-line">
              {shown.slice(0, limit).map((e) => (
                <EventRow key={e.id} event={e} />
              ))}
            </ul>
            {shown.length > limit && (
              <button
                type="button"
                onClick={() => setLimit((n) => n + EVENTS_STEP)}
                className="mt-2 h-8 w-full rounded-[var(--radius)] border border-line text-sm text-fg-2 hover:bg-hover"
              >
                {`Show more (${(shown.length - limit).toLocaleString()} more)`}
              </button>
            )}
          </>
        )}
      </Panel>
    </>
  );
}

function EventRow({ event }: { event: ActivityEvent }) {
  return (
    <li className="flex items-start gap-3 py-2.5" data-severity={event.severity}>
      <span
        aria-label={event.severity}
        className={`mt-1.5 size-2 shrink-0 rounded-full ${DOT[event.severity] ?? 'bg-muted'}`}
      />
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm text-fg" title={event.summary}>
          {event.summary}
        </p>
        <p className="truncate text-xs text-muted">
          <span className="font-mono">{event.action}</span>
          {event.ip_address !== '' && (
            <>
              {' · '}
              <span title={event.ip_address}>{addressText(event.ip_address)}</span>
            </>
          )}
        </p>
      </div>
      <span className="shrink-0 text-xs text-muted">{relative(event.created_at)}</span>
    </li>
  );
}

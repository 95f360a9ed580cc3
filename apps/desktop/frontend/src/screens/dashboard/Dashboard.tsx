import { Link } from '@tanstack/react-router';
import {
  Activity,
  ArrowUpRight,
  Bell,
  RefreshCw,
  Users,
  Wifi,
  WifiOff,
  type LucideIcon,
} from 'lucide-react';
import { lazy, Suspense, type ReactNode } from 'react';
import { STATE_HEADLINE, syncState } from '../../lib/connectivity/syncSummary';
import { useSyncStatus, serverAvailable } from '../../lib/connectivity/useSyncStatus';
import { ago } from '../../lib/format/dates';
import { manageSection, visibleNavigation } from '../../lib/navigation';
import { useMe, usePermissions } from '../../lib/session';
import { useTheme } from '../../lib/theme/ThemeProvider';
import type { SyncStatus } from '../../lib/types';
import { PageHeader } from '../../lib/ui/PageHeader';
import { useBusinessFigures } from './businessData';
import { dateText } from './businessFigures';
import { BusinessPanel } from './BusinessPanel';
import {
  addressText,
  dailyCounts,
  greetingTitle,
  severitySlices,
  useActivityStats,
  useRecentActivity,
  useUnreadNotifications,
  useUsersCount,
  type ActivityEvent,
} from './dashboardData';

// The charting library is large: the cards and lists show while it loads.
const ActivityChart = lazy(() => import('./Charts').then((m) => ({ default: m.ActivityChart })));
const SeverityRing = lazy(() => import('./Charts').then((m) => ({ default: m.SeverityRing })));

type Tone = 'accent' | 'success' | 'warning' | 'danger';
type LineTone = 'success' | 'danger' | 'muted';

const ICON_TINT: Record<Tone, string> = {
  accent: 'bg-accent/10 text-accent',
  success: 'bg-success/10 text-success',
  warning: 'bg-warning/10 text-warning',
  danger: 'bg-danger/10 text-danger',
};
const LINE_TONE: Record<LineTone, string> = {
  success: 'text-success',
  danger: 'text-danger',
  muted: 'text-muted',
};
const SEVERITY_DOT: Record<string, string> = {
  info: 'bg-accent',
  warn: 'bg-warning',
  critical: 'bg-danger',
};

/**
 * The sync card's second line: what waits, else "all synced" — unless sync is in a state that
 * makes "all synced" untrue (it fails, needs a new sign-in, had changes refused, or is still
 * downloading the books), which is then named instead, as the title bar names it.
 */
function syncCardLine(status: SyncStatus): { text: string; tone: LineTone } {
  const state = syncState(status);
  if (state === 'downloading') return { text: STATE_HEADLINE[state], tone: 'muted' };
  if (state === 'sign-in' || state === 'failing' || state === 'refused') {
    return { text: STATE_HEADLINE[state], tone: 'danger' };
  }
  if (status.pending > 0) return { text: `${status.pending} pending`, tone: 'danger' };
  return { text: 'all synced', tone: 'muted' };
}

interface CardProps {
  label: string;
  value: ReactNode;
  icon: LucideIcon;
  tone: Tone;
  line?: { text: string; tone: LineTone };
  to?: string;
}

function StatCard({ label, value, icon: Icon, tone, line, to }: CardProps) {
  const body = (
    <>
      <div
        className={`flex size-10 shrink-0 items-center justify-center rounded-lg ${ICON_TINT[tone]}`}
      >
        <Icon aria-hidden="true" className="size-5" />
      </div>
      <div className="min-w-0 flex-1">
        <div className="text-xs font-medium tracking-wide text-muted uppercase">{label}</div>
        <div className="mt-1 text-2xl font-semibold text-fg tabular">{value}</div>
        {line && <div className={`mt-0.5 text-xs ${LINE_TONE[line.tone]}`}>{line.text}</div>}
      </div>
      {to && (
        <ArrowUpRight
          aria-hidden="true"
          className="size-4 text-muted opacity-0 transition-opacity group-hover:opacity-100"
        />
      )}
    </>
  );
  const box =
    'group flex items-start gap-4 rounded-[var(--radius)] border border-line bg-surface p-5';
  return to ? (
    <Link to={to} className={`${box} hover:border-accent/40`} data-testid={`card-${label}`}>
      {body}
    </Link>
  ) : (
    <div className={box} data-testid={`card-${label}`}>
      {body}
    </div>
  );
}

function Panel({
  title,
  subtitle,
  children,
  className = '',
}: {
  title: string;
  subtitle?: string;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section
      aria-label={title}
      className={`rounded-[var(--radius)] border border-line bg-surface p-5 ${className}`}
    >
      <h2 className="text-base font-semibold text-fg">{title}</h2>
      {subtitle && <p className="mt-0.5 text-sm text-fg-2">{subtitle}</p>}
      <div className="mt-4">{children}</div>
    </section>
  );
}

function EventRow({ event }: { event: ActivityEvent }) {
  const ip =
    typeof event.ip_address === 'string' && event.ip_address !== '' ? event.ip_address : '';
  return (
    <li className="flex items-start gap-3 py-2.5">
      <span
        aria-hidden="true"
        data-severity={event.severity}
        className={`mt-1.5 size-2 shrink-0 rounded-full ${SEVERITY_DOT[event.severity] ?? 'bg-muted'}`}
      />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm text-fg" title={event.summary}>
          {event.summary}
        </div>
        <div className="truncate text-xs text-muted">
          <span className="font-mono">{event.action}</span>
          {ip && (
            <>
              {' · '}
              <span title={ip}>{addressText(ip)}</span>
            </>
          )}
        </div>
      </div>
      <span className="shrink-0 text-xs text-muted">{ago(event.created_at)}</span>
    </li>
  );
}

export default function Dashboard() {
  const me = useMe();
  const { can } = usePermissions();
  const { tokens } = useTheme();
  const accent = tokens.primary || '#2563eb';
  const { status } = useSyncStatus();
  const users = useUsersCount();
  const stats = useActivityStats();
  const unread = useUnreadNotifications();
  const recent = useRecentActivity();

  const online = serverAvailable(status);
  const critical = stats.data?.critical ?? 0;
  const unreadCount = unread.data ?? 0;
  const events = recent.data ?? [];
  const manage = manageSection(visibleNavigation(can));
  // Money figures are for those who may read the reports (the owner and the accountant).
  const showBusiness = can('reports.view');
  const business = useBusinessFigures(status, showBusiness);

  return (
    <div className="space-y-6">
      <PageHeader
        title={greetingTitle(me?.first_name)}
        description="Here's a snapshot of what's happening across your app right now."
      />

      {showBusiness && <BusinessPanel view={business} today={dateText(new Date())} />}

      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
        <StatCard
          label="Users"
          value={(users.data ?? 0).toLocaleString()}
          icon={Users}
          tone="accent"
          to="/app/system/users"
        />
        <StatCard
          label="Events (24h)"
          value={(stats.data?.total ?? 0).toLocaleString()}
          icon={Activity}
          tone={critical > 0 ? 'danger' : 'success'}
          line={
            critical > 0
              ? { text: `${critical} critical`, tone: 'danger' }
              : { text: 'All clear', tone: 'success' }
          }
        />
        <StatCard
          label="Notifications"
          value={unreadCount.toLocaleString()}
          icon={Bell}
          tone={unreadCount > 0 ? 'warning' : 'accent'}
          line={{ text: unreadCount > 0 ? 'unread' : "you're caught up", tone: 'muted' }}
        />
        <StatCard
          label="Sync status"
          value={online ? 'Online' : 'Offline'}
          icon={online ? Wifi : WifiOff}
          tone={online ? 'success' : 'warning'}
          line={syncCardLine(status)}
          to="/app/sync"
        />
      </div>

      <div className="grid grid-cols-1 gap-4 lg:grid-cols-3">
        <Panel
          title="Activity, past 7 days"
          subtitle="Events recorded per day across the platform"
          className="lg:col-span-2"
        >
          <Suspense fallback={<div className="h-56" />}>
            <ActivityChart points={dailyCounts(events)} accent={accent} />
          </Suspense>
        </Panel>
        <Panel title="Severity mix" subtitle="Past 24 hours">
          <Suspense fallback={<div className="h-40" />}>
            <SeverityRing slices={severitySlices(stats.data, accent)} />
          </Suspense>
        </Panel>
      </div>

      <Panel title="Recent activity" subtitle="Latest 8 events across the platform">
        {recent.isPending ? (
          <p className="text-sm text-fg-2">Loading...</p>
        ) : events.length === 0 ? (
          <p className="text-sm text-fg-2">No activity yet.</p>
        ) : (
          <ul className="divide-y divide-line-subtle">
            {events.map((event, i) => (
              <EventRow key={event.id ?? i} event={event} />
            ))}
          </ul>
        )}
      </Panel>

      {manage.length > 0 && (
        <section aria-label="Quick access">
          <h2 className="mb-3 text-base font-semibold text-fg">Quick access</h2>
          <div className="grid grid-cols-2 gap-3 md:grid-cols-3 xl:grid-cols-4">
            {manage.map((item) => (
              <Tile
                key={item.to}
                to={item.to}
                icon={item.icon}
                label={item.label}
                hint={`Manage ${item.label.toLowerCase()}`}
              />
            ))}
            <Tile
              to="/app/sync"
              icon={RefreshCw}
              label="Sync center"
              hint="Offline status & pending changes"
              dashed
            />
          </div>
        </section>
      )}
    </div>
  );
}

function Tile({
  to,
  icon: Icon,
  label,
  hint,
  dashed = false,
}: {
  to: string;
  icon: LucideIcon;
  label: string;
  hint: string;
  dashed?: boolean;
}) {
  return (
    <Link
      to={to}
      className={`flex items-center gap-3 rounded-[var(--radius)] border p-4 hover:border-accent/40 hover:bg-hover/40 ${
        dashed ? 'border-dashed border-line' : 'border-line bg-surface'
      }`}
    >
      <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-accent/10 text-accent">
        <Icon aria-hidden="true" className="size-4" />
      </span>
      <span className="min-w-0">
        <span className="block truncate text-sm font-medium text-fg">{label}</span>
        <span className="block truncate text-xs text-muted">{hint}</span>
      </span>
    </Link>
  );
}

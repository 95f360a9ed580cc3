import { useQueryClient } from '@tanstack/react-query';
import { Bell, BellOff, CheckCheck, type LucideIcon } from 'lucide-react';
import { AlertOctagon, AlertTriangle, Info } from 'lucide-react';
import { apiClient } from '../../lib/api';
import { PageHeader } from '../../lib/ui/PageHeader';
import { relative } from './format';
import { systemKeys } from './keys';
import { dashboardKeys } from '../dashboard/dashboardData';
import { dataOf, num, obj, objList, str, useServerRead } from './read';
import { EmptyState, Loading } from './ui';
import { buttonClass } from '../../lib/ui/form';

interface Notification {
  id: string;
  title: string;
  body: string;
  severity: string;
  source: string;
  count: number;
  read_at: string;
  created_at: string;
}

interface NotificationList {
  items: Notification[];
  unread: number;
}

const NONE: NotificationList = { items: [], unread: 0 };

function pickNotifications(body: unknown): NotificationList {
  return {
    items: objList(dataOf(body)).map((n) => ({
      id: str(n.id),
      title: str(n.title),
      body: str(n.body),
      severity: str(n.severity),
      source: str(n.source),
      count: num(n.count, 1),
      read_at: str(n.read_at),
      created_at: str(n.created_at),
    })),
    unread: num(obj(body).unread),
  };
}

const SEVERITY: Record<string, { style: string; icon: LucideIcon }> = {
  critical: { style: 'bg-danger/12 text-danger', icon: AlertOctagon },
  high: { style: 'bg-danger/12 text-danger', icon: AlertTriangle },
  medium: { style: 'bg-warning/12 text-warning', icon: AlertTriangle },
  low: { style: 'bg-info/12 text-info', icon: Info },
  info: { style: 'bg-accent/12 text-accent', icon: Bell },
};

export default function NotificationsScreen() {
  const client = useQueryClient();
  const list = useServerRead({
    key: systemKeys.notifications,
    path: '/notifications',
    allPages: true,
    pick: pickNotifications,
    fallback: NONE,
    intervalMs: 60_000,
  });
  const data = list.data;

  const reread = () => {
    void client.invalidateQueries({ queryKey: systemKeys.notifications });
    // The dashboard's unread count reads the same list.
    void client.invalidateQueries({ queryKey: dashboardKeys.notifications });
  };
  const markAllRead = () => apiClient.post('/notifications/read-all').then(reread, () => undefined);
  const markRead = (id: string) =>
    apiClient.post(`/notifications/${encodeURIComponent(id)}/read`).then(reread, () => undefined);

  return (
    <>
      <PageHeader
        title="Notifications"
        description="System & security alerts"
        actions={
          (data?.unread ?? 0) > 0 && (
            <button type="button" className={buttonClass} onClick={() => void markAllRead()}>
              <CheckCheck aria-hidden="true" className="size-4" />
              Mark all read
            </button>
          )
        }
      />
      <div className="rounded-[var(--radius)] border border-line bg-surface">
        {data === undefined ? (
          <Loading />
        ) : data.items.length === 0 ? (
          <EmptyState
            icon={BellOff}
            title="You're all caught up."
            hint="New alerts will show up here."
          />
        ) : (
          <ul className="divide-y divide-line" aria-label="Notifications">
            {data.items.map((n, i) => (
              <li key={n.id || i}>
                <NotificationRow
                  notification={n}
                  onRead={n.read_at === '' && n.id !== '' ? () => void markRead(n.id) : undefined}
                />
              </li>
            ))}
          </ul>
        )}
      </div>
    </>
  );
}

function NotificationRow({
  notification: n,
  onRead,
}: {
  notification: Notification;
  onRead?: () => void;
}) {
  const unread = n.read_at === '';
  const { style, icon: Icon } = SEVERITY[n.severity] ?? SEVERITY.info;
  const content = (
    <>
      <span className={`flex size-9 shrink-0 items-center justify-center rounded-lg ${style}`}>
        <Icon aria-hidden="true" className="size-4" />
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-2">
          <span className="truncate text-sm font-semibold text-fg">{n.title}</span>
          {n.count > 1 && (
            <span className="rounded-full bg-surface-2 px-1.5 text-[11px] font-medium text-fg-2">
              ×{n.count}
            </span>
          )}
        </span>
        <span className="block truncate text-sm text-fg-2">{n.body}</span>
        <span className="block text-xs text-muted">
          {n.source} · {relative(n.created_at)}
        </span>
      </span>
    </>
  );
  const layout = 'flex w-full items-start gap-3 px-4 py-3 text-left';
  if (unread && onRead) {
    return (
      <button
        type="button"
        onClick={onRead}
        data-unread="true"
        className={`${layout} bg-accent/6 hover:bg-accent/10`}
      >
        {content}
      </button>
    );
  }
  return (
    <div className={`${layout} ${unread ? 'bg-accent/6' : ''}`} data-unread={unread}>
      {content}
    </div>
  );
}

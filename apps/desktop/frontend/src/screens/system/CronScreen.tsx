import { CalendarClock } from 'lucide-react';
import { PageHeader } from '../../lib/ui/PageHeader';
import { countText } from './format';
import { systemKeys } from './keys';
import { dataOf, objList, str, useServerRead } from './read';
import { EmptyState, Loading, Panel } from './ui';

interface CronTask {
  name: string;
  type: string;
  schedule: string;
}

const NO_TASKS: CronTask[] = [];

function pickTasks(body: unknown): CronTask[] {
  return objList(dataOf(body)).map((t) => ({
    name: str(t.name),
    type: str(t.type),
    schedule: str(t.schedule),
  }));
}

export default function CronScreen() {
  const tasks = useServerRead({
    key: systemKeys.cronTasks,
    path: '/admin/cron/tasks',
    pick: pickTasks,
    fallback: NO_TASKS,
    intervalMs: 60_000,
  });
  const list = tasks.data;

  return (
    <>
      <PageHeader
        title="Cron Schedules"
        description="Recurring tasks registered with the scheduler"
      />
      <Panel title="Scheduled tasks" description={countText(list?.length ?? 0, 'task')}>
        {list === undefined ? (
          <Loading />
        ) : list.length === 0 ? (
          <EmptyState
            icon={CalendarClock}
            title="No scheduled tasks."
            hint="Register cron tasks on the server to see them here."
          />
        ) : (
          <ul className="divide-y divide-line">
            {list.map((t, i) => (
              <li key={`${t.name}-${i}`} className="flex items-center justify-between gap-3 py-2.5">
                <div className="min-w-0">
                  <p className="truncate text-sm font-medium text-fg">{t.name}</p>
                  <p className="truncate text-xs text-muted">{t.type}</p>
                </div>
                <span className="shrink-0 rounded-full bg-surface-2 px-2.5 py-0.5 font-mono text-xs text-fg-2">
                  {t.schedule}
                </span>
              </li>
            ))}
          </ul>
        )}
      </Panel>
    </>
  );
}

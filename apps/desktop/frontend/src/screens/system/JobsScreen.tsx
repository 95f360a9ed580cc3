import { useQuery } from '@tanstack/react-query';
import { CircleCheck, CircleX, Clock, Loader, RotateCcw, ServerCrash } from 'lucide-react';
import { apiClient } from '../../lib/api';
import { PageHeader } from '../../lib/ui/PageHeader';
import { systemKeys } from './keys';
import { dataOf, isObj, num } from './read';
import { StatCard, StatGrid } from './ui';

interface JobStats {
  active: number;
  pending: number;
  completed: number;
  failed: number;
  retry: number;
}

async function readJobStats(): Promise<JobStats> {
  const answer = await apiClient.get('/admin/jobs/stats');
  const d = dataOf(answer.data);
  if (!isObj(d)) throw new Error('The server sent no job figures');
  return {
    active: num(d.active),
    pending: num(d.pending),
    completed: num(d.completed),
    failed: num(d.failed),
    retry: num(d.retry),
  };
}

export default function JobsScreen() {
  // This screen alone tells a failed read apart from a slow one, so it keeps the failure.
  const jobs = useQuery({
    queryKey: systemKeys.jobStats,
    queryFn: readJobStats,
    refetchInterval: 15_000,
  });
  const s = jobs.data;

  return (
    <>
      <PageHeader
        title="Background Jobs"
        description="Async queue — email, image processing, cleanup"
      />
      {s ? (
        <StatGrid columns={5}>
          <StatCard label="Active" value={s.active} icon={Loader} />
          <StatCard label="Pending" value={s.pending} icon={Clock} tone="info" />
          <StatCard label="Completed" value={s.completed} icon={CircleCheck} tone="success" />
          <StatCard
            label="Failed"
            value={s.failed}
            icon={CircleX}
            tone={s.failed > 0 ? 'danger' : 'default'}
          />
          <StatCard
            label="Retry"
            value={s.retry}
            icon={RotateCcw}
            tone={s.retry > 0 ? 'warning' : 'default'}
          />
        </StatGrid>
      ) : (
        <div className="flex flex-col items-center gap-2 rounded-[var(--radius)] border border-dashed border-line bg-surface px-6 py-12 text-center">
          <ServerCrash aria-hidden="true" className="size-8 text-muted" />
          <p className="text-sm font-medium text-fg">The job queue is unavailable.</p>
          <p className="text-xs text-muted" role="status">
            {jobs.isError
              ? 'Background jobs need Redis — start it, or check your REDIS_URL.'
              : 'Loading…'}
          </p>
        </div>
      )}
    </>
  );
}

import { AlertTriangle, Cpu, Gauge, Timer, Zap } from 'lucide-react';
import { PageHeader } from '../../lib/ui/PageHeader';
import { msText, percentText, throughputText } from './format';
import { systemKeys } from './keys';
import { heapText, NO_SUMMARY, pickSummary } from './performance';
import { useServerRead } from './read';
import { EmptyState, Loading, Panel, StatCard, StatGrid } from './ui';

const NONE = '—';

export default function PerformanceScreen() {
  const summary = useServerRead({
    key: systemKeys.performance,
    path: '/admin/observability/summary',
    pick: pickSummary,
    fallback: NO_SUMMARY,
    intervalMs: 30_000,
  });
  const s = summary.data ?? NO_SUMMARY;
  const { latency, traffic, errors, saturation } = s;

  return (
    <>
      <PageHeader title="Performance" description="Latency, traffic, errors & saturation" />
      <StatGrid>
        <StatCard
          label="P95 latency"
          value={latency ? msText(latency.p95) : NONE}
          line={latency && `avg ${msText(latency.avg)}`}
          icon={Timer}
        />
        <StatCard
          label="Throughput"
          value={traffic ? throughputText(traffic.throughput) : NONE}
          line={traffic && `${traffic.total} total`}
          icon={Zap}
          tone="info"
        />
        <StatCard
          label="Error rate"
          value={errors ? percentText(errors.rate) : NONE}
          line={errors && `${errors.active_open} open`}
          icon={AlertTriangle}
          tone={errors && errors.rate > 0 ? 'danger' : 'default'}
        />
        <StatCard
          label="Concurrent tasks"
          value={saturation ? saturation.tasks : NONE}
          line={saturation && heapText(saturation.heap_mb)}
          icon={Cpu}
        />
      </StatGrid>
      <Panel title="Slowest routes" description="By P99 latency">
        {summary.data === undefined ? (
          <Loading />
        ) : s.slowest_routes.length === 0 ? (
          <EmptyState
            icon={Gauge}
            title="No route metrics yet."
            hint="Metrics appear once the API serves traffic."
          />
        ) : (
          <div className="relative overflow-x-auto">
            <table className="w-full text-sm" aria-label="Slowest routes">
              <thead className="text-left text-xs text-fg-2">
                <tr className="border-b border-line">
                  <th scope="col" className="py-2 pr-3 font-medium">
                    Route
                  </th>
                  <th scope="col" className="px-3 py-2 text-right font-medium">
                    Reqs
                  </th>
                  <th scope="col" className="px-3 py-2 text-right font-medium">
                    Avg
                  </th>
                  <th scope="col" className="px-3 py-2 text-right font-medium">
                    P95
                  </th>
                  <th scope="col" className="px-3 py-2 text-right font-medium">
                    P99
                  </th>
                  <th scope="col" className="py-2 pl-3 text-right font-medium">
                    Err
                  </th>
                </tr>
              </thead>
              <tbody className="divide-y divide-line tabular-nums">
                {s.slowest_routes.map((r, i) => (
                  <tr key={`${r.method} ${r.route} ${i}`}>
                    <td className="py-2 pr-3 font-mono text-xs text-fg">
                      {r.method} {r.route}
                    </td>
                    <td className="px-3 py-2 text-right">{r.requests}</td>
                    <td className="px-3 py-2 text-right">{msText(r.avg)}</td>
                    <td className="px-3 py-2 text-right">{msText(r.p95)}</td>
                    <td className="px-3 py-2 text-right">{msText(r.p99)}</td>
                    <td className={`py-2 pl-3 text-right ${r.error_rate > 0 ? 'text-danger' : ''}`}>
                      {percentText(r.error_rate)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </Panel>
    </>
  );
}

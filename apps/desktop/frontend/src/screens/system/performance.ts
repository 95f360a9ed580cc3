// The performance summary as the screen reads it.
import { dataOrSelf, isObj, num, obj, objList, optNum, str, type Obj } from './read';

export interface RouteMetric {
  method: string;
  route: string;
  requests: number;
  avg: number;
  p95: number;
  p99: number;
  error_rate: number;
}

export interface PerformanceSummary {
  latency?: { p95: number; avg: number };
  traffic?: { throughput: number; total: number };
  errors?: { rate: number; active_open: number };
  saturation?: { tasks: number; heap_mb: number };
  slowest_routes: RouteMetric[];
}

export const NO_SUMMARY: PerformanceSummary = { slowest_routes: [] };

function group(source: Obj, key: string): Obj | undefined {
  return isObj(source[key]) ? (source[key] as Obj) : undefined;
}

// Names a server may give its count of concurrent tasks, most specific first.
const TASK_FIELDS = ['concurrent_tasks', 'tasks', 'active_tasks', 'threads', 'goroutines'];

/** The saturation group's task count: a known name, else its first other number. */
export function taskCount(saturation: Obj): number {
  for (const name of TASK_FIELDS) {
    const n = optNum(saturation[name]);
    if (n !== undefined) return n;
  }
  for (const [name, value] of Object.entries(saturation)) {
    if (name !== 'heap_mb' && typeof value === 'number' && Number.isFinite(value)) return value;
  }
  return 0;
}

/** The route's figure under its plain name or with a "_ms" suffix. */
function ms(route: Obj, name: string): number {
  return num(route[name] ?? route[`${name}_ms`]);
}

export function pickSummary(body: unknown): PerformanceSummary {
  const d = obj(dataOrSelf(body));
  const latency = group(d, 'latency');
  const traffic = group(d, 'traffic');
  const errors = group(d, 'errors');
  const saturation = group(d, 'saturation');
  return {
    latency: latency && { p95: num(latency.p95), avg: num(latency.avg) },
    traffic: traffic && { throughput: num(traffic.throughput), total: num(traffic.total) },
    errors: errors && { rate: num(errors.rate), active_open: num(errors.active_open) },
    saturation: saturation && { tasks: taskCount(saturation), heap_mb: num(saturation.heap_mb) },
    slowest_routes: objList(d.slowest_routes).map((r) => ({
      method: str(r.method),
      route: str(r.route),
      requests: num(r.requests),
      avg: ms(r, 'avg'),
      p95: ms(r, 'p95'),
      p99: ms(r, 'p99'),
      error_rate: num(r.error_rate),
    })),
  };
}

/** A heap size as the server gives it, at most one decimal: "42MB". */
export function heapText(mb: number): string {
  return `${Number.isInteger(mb) ? mb : mb.toFixed(1)}MB heap`;
}

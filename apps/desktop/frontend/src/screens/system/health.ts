// The health screen's rules: which services are up, and what each tile says.
import { isObj, obj, optNum, str, type Obj } from './read';

export type ServiceState = 'up' | 'down' | 'unknown';

export type ServiceKey = 'database' | 'redis' | 'api' | 'jobs' | 'storage' | 'email';

/** The health answer, or null when the server gave none. */
export type HealthAnswer = Obj | null;

/**
 * A service is up when its state is "ok", down when its state is "degraded" (or "down"), up
 * when it has no state but a true `ok`, and unknown otherwise or when absent.
 */
export function serviceState(service: unknown): ServiceState {
  if (!isObj(service)) return 'unknown';
  if ('state' in service && service.state !== undefined && service.state !== null) {
    if (service.state === 'ok') return 'up';
    if (service.state === 'degraded' || service.state === 'down') return 'down';
    return 'unknown';
  }
  return service.ok === true ? 'up' : 'unknown';
}

/** True unless the overall status says "down" or "degraded". */
export function allOperational(answer: HealthAnswer): boolean {
  const status = str(obj(answer).status);
  return status !== 'down' && status !== 'degraded';
}

export interface HealthTile {
  key: ServiceKey;
  name: string;
  state: ServiceState;
  detail: string;
}

function latency(service: unknown, otherwise: string): string {
  const ms = optNum(obj(service).latency_ms);
  return ms === undefined ? otherwise : `${ms}ms`;
}

function driver(service: unknown): string {
  return str(obj(service).driver);
}

/** The six infrastructure tiles; with no answer at all every service is unknown. */
export function healthTiles(answer: HealthAnswer): HealthTile[] {
  const a = obj(answer);
  const state = (key: ServiceKey) => {
    if (answer === null) return 'unknown';
    const s = serviceState(a[key]);
    // The answer itself came from the API server, so it is up unless it says otherwise.
    return key === 'api' && s === 'unknown' ? 'up' : s;
  };
  const storageDriver = driver(a.storage);
  const emailDriver = driver(a.email);
  return [
    { key: 'database', name: 'PostgreSQL', state: state('database'), detail: latency(a.database, 'Primary database') },
    { key: 'redis', name: 'Redis', state: state('redis'), detail: latency(a.redis, 'Cache & queue') },
    { key: 'api', name: 'API Server', state: state('api'), detail: 'HTTP gateway' },
    { key: 'jobs', name: 'Background Jobs', state: state('jobs'), detail: 'Worker queue' },
    { key: 'storage', name: 'File Storage', state: state('storage'), detail: storageDriver ? `Storing files on ${storageDriver}` : 'Object store' },
    { key: 'email', name: 'Email', state: state('email'), detail: emailDriver ? `Sending with ${emailDriver}` : 'Transactional mail' },
  ]; // prettier-ignore
}

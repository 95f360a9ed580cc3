import { CircleCheck, CircleX, RefreshCw } from 'lucide-react';
import { PageHeader } from '../../lib/ui/PageHeader';
import { allOperational, healthTiles, type HealthAnswer, type HealthTile } from './health';
import { systemKeys } from './keys';
import { isObj, useServerRead } from './read';
import { buttonClass } from '../../lib/ui/form';

const TILE_STYLE = {
  up: 'border-success/40 bg-success/8',
  down: 'border-danger/40 bg-danger/8',
  unknown: 'border-line bg-surface',
};

export default function HealthScreen() {
  const health = useServerRead<HealthAnswer>({
    key: systemKeys.health,
    path: '/health',
    pick: (body) => (isObj(body) ? body : null),
    fallback: null,
    intervalMs: 30_000,
  });
  const answer = health.data ?? null;
  const loaded = health.data !== undefined;
  // No answer at all is not "operational": the server could not be asked.
  const operational = answer !== null && allOperational(answer);

  return (
    <>
      <PageHeader
        title="System Health"
        description="Live status of your infrastructure"
        actions={
          <>
            {loaded && (
              <span
                role="status"
                className={`inline-flex h-7 items-center gap-1.5 rounded-full px-3 text-xs font-medium ${
                  operational ? 'bg-success/12 text-success' : 'bg-warning/12 text-warning'
                }`}
              >
                <span
                  aria-hidden="true"
                  className={`size-1.5 rounded-full ${operational ? 'bg-success' : 'bg-warning'}`}
                />
                {operational ? 'All systems operational' : 'Degraded'}
              </span>
            )}
            <button
              type="button"
              className={buttonClass}
              disabled={health.isFetching}
              onClick={() => void health.refetch()}
            >
              <RefreshCw
                aria-hidden="true"
                className={`size-4 ${health.isFetching ? 'animate-spin' : ''}`}
              />
              Run check
            </button>
          </>
        }
      />
      <h2 className="mb-3 text-sm font-semibold text-fg">Infrastructure</h2>
      <ul className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-3">
        {healthTiles(answer).map((tile) => (
          <Tile key={tile.key} tile={tile} />
        ))}
      </ul>
    </>
  );
}

function Tile({ tile }: { tile: HealthTile }) {
  return (
    <li
      className={`flex items-center justify-between gap-3 rounded-[var(--radius)] border p-4 ${TILE_STYLE[tile.state]}`}
      data-state={tile.state}
      aria-label={`${tile.name}: ${tile.state === 'up' ? 'up' : tile.state === 'down' ? 'down' : 'unknown'}`}
    >
      <div className="min-w-0">
        <p className="text-sm font-semibold text-fg">{tile.name}</p>
        <p className="truncate text-xs text-muted">{tile.detail}</p>
      </div>
      {tile.state === 'up' && <CircleCheck aria-hidden="true" className="size-5 text-success" />}
      {tile.state === 'down' && <CircleX aria-hidden="true" className="size-5 text-danger" />}
      {tile.state === 'unknown' && <span className="text-xs font-medium text-muted">N/A</span>}
    </li>
  );
}

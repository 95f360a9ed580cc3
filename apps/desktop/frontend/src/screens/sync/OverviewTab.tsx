// The sync overview: download and sign-in notices, the status cards and the offline switch.
import { useRouter } from '@tanstack/react-router';
import { Cloud, CloudOff } from 'lucide-react';
import type { ReactNode } from 'react';
import { DownloadBanner, firstDownloadOf } from '../../lib/connectivity/firstDownload';
import { syncFacts } from '../../lib/connectivity/syncSummary';
import type { useSyncStatus } from '../../lib/connectivity/useSyncStatus';
import { useLogout } from '../../lib/session';
import type { SyncStatus } from '../../lib/types';
import { Spinner } from '../../lib/ui/Spinner';
import { Switch } from '../../lib/ui/Switch';
import type { SyncAct } from './syncStyles';
import { ageOfText, pendingHint, stateText } from './syncText';

export function OverviewTab({
  sync,
  running,
  act,
}: {
  sync: ReturnType<typeof useSyncStatus>;
  running: boolean;
  act: SyncAct;
}) {
  const { status } = sync;
  const facts = syncFacts(status);
  return (
    <div className="space-y-4">
      {facts.downloading && <DownloadBanner className="" download={firstDownloadOf(status)} />}
      {facts.signIn && (
        <div
          role="alert"
          className="flex flex-wrap items-center gap-3 rounded-[var(--radius)] border border-danger/30 bg-danger/8 px-4 py-3 text-sm text-danger"
        >
          <p className="min-w-0 flex-1">
            Your session has ended, so nothing is sent or fetched. Sign in again to keep syncing;
            your changes stay on this computer meanwhile.
          </p>
          <SignInAgain />
        </div>
      )}
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
        <StatCard
          label="Status"
          hint={status.auto_sync ? 'auto-sync on' : 'auto-sync off — confirm manually'}
        >
          <StateLine status={status} />
        </StatCard>
        <StatCard label="Last sync">
          {status.syncing ? (
            <span className="inline-flex items-center gap-1.5">
              <Spinner />
              Syncing…
            </span>
          ) : (
            ageOfText(status.last_sync)
          )}
        </StatCard>
        <StatCard label="Pending changes" hint={pendingHint(status)}>
          {status.pending}
        </StatCard>
        <StatCard label="Device ID">
          <span className="font-mono">{`${status.device_id ? status.device_id.slice(0, 8) : '—'}…`}</span>
        </StatCard>
      </div>
      <div className="rounded-[var(--radius)] border border-line bg-surface p-4">
        <div className="flex items-start justify-between gap-4">
          <div>
            <h2 className="font-semibold text-fg">Work offline</h2>
            <p className="mt-1 max-w-2xl text-sm text-fg-2">
              When on, this device stops talking to the server. Your edits keep working against the
              local copy and queue up; they push automatically the moment you switch back online.
            </p>
          </div>
          <Switch
            aria-label="Work offline"
            checked={status.force_offline}
            disabled={running}
            onChange={() => void act(() => sync.setOffline(!status.force_offline))}
            onClass="bg-warning"
          />
        </div>
        {facts.errors.map((error, i) => (
          <p key={i} className="mt-3 text-sm text-danger">{`Last error: ${error}`}</p>
        ))}
      </div>
    </div>
  );
}

/** A small figure card: its label, the figure, and an optional hint below. */
function StatCard({
  label,
  children,
  hint,
}: {
  label: string;
  children: ReactNode;
  hint?: string;
}) {
  return (
    <div className="rounded-[var(--radius)] border border-line bg-surface p-4">
      <div className="text-xs font-medium text-muted">{label}</div>
      <div className="mt-1 text-lg font-semibold text-fg">{children}</div>
      {hint && <div className="mt-1 text-xs text-muted">{hint}</div>}
    </div>
  );
}

function StateLine({ status }: { status: SyncStatus }) {
  const state = stateText(status);
  const Icon = state.offline ? CloudOff : Cloud;
  return (
    <span className={`inline-flex items-center gap-1.5 ${state.tone}`}>
      <Icon aria-hidden="true" className="size-4" />
      {state.text}
    </span>
  );
}

/**
 * Signing out and in again gives the engine fresh tokens; the outbox and the queued documents
 * stay in the local store meanwhile.
 */
function SignInAgain() {
  const logout = useLogout();
  const router = useRouter({ warn: false });
  if (!router) return null;
  return (
    <button
      type="button"
      onClick={() => void logout().then(() => router.navigate({ to: '/auth/login' }))}
      className="inline-flex h-8 items-center rounded-[var(--radius)] bg-danger px-3 text-xs font-medium text-white hover:bg-danger/90"
    >
      Sign in again
    </button>
  );
}

import { AlertTriangle, CloudCheck, CloudDownload, CloudOff, RefreshCw } from 'lucide-react';
import { syncIndicatorState, type SyncIndicatorState } from './syncSummary';
import { useSyncStatus } from './useSyncStatus';

export const TONE_TEXT = {
  danger: 'text-danger',
  warning: 'text-warning',
  info: 'text-info',
  success: 'text-success',
  muted: 'text-muted',
} as const;

const ICONS = {
  'cloud-off': CloudOff,
  alert: AlertTriangle,
  download: CloudDownload,
  check: CloudCheck,
  refresh: RefreshCw,
} as const;

interface Props {
  onOpen?: () => void;
  /** The state the title bar already reads; without it the indicator polls on its own. */
  state?: SyncIndicatorState;
  syncing?: boolean;
}

/** The title bar's sync state; a click opens the pending changes drawer. */
export function SyncIndicator({ onOpen, state, syncing }: Props) {
  return state ? (
    <IndicatorButton onOpen={onOpen} s={state} syncing={!!syncing} />
  ) : (
    <OwnIndicator onOpen={onOpen} />
  );
}

function OwnIndicator({ onOpen }: { onOpen?: () => void }) {
  const { status } = useSyncStatus();
  return (
    <IndicatorButton onOpen={onOpen} s={syncIndicatorState(status)} syncing={status.syncing} />
  );
}

function IndicatorButton({
  onOpen,
  s,
  syncing,
}: {
  onOpen?: () => void;
  s: SyncIndicatorState;
  syncing: boolean;
}) {
  const Icon = ICONS[s.icon];
  // Only the refresh arrows turn, and only while a run is under way.
  const spin = syncing && s.icon === 'refresh';
  return (
    <button
      type="button"
      onClick={onOpen}
      title={s.lines.join('\n')}
      aria-label={s.lines.join('. ')}
      className={`relative flex h-8 items-center gap-1 rounded-md px-2 hover:bg-hover ${TONE_TEXT[s.colour]}`}
      data-colour={s.colour}
      data-state={s.state}
    >
      <Icon aria-hidden="true" className={`size-4 ${spin ? 'animate-spin' : ''}`} />
      {s.badges.map((b) => (
        <span
          key={b.tone}
          aria-hidden="true"
          title={b.label}
          className={`rounded-full px-1.5 text-[10px] leading-4 font-semibold ${
            b.tone === 'danger' ? 'bg-danger/15 text-danger' : 'bg-warning/15 text-warning'
          }`}
        >
          {b.text}
        </span>
      ))}
    </button>
  );
}

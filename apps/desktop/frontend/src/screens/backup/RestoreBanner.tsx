// A staged restore waits for the next start; until then it can be cancelled.
import { AlertTriangle } from 'lucide-react';
import { Spinner } from '../../lib/ui/Spinner';
import { buttonClass } from '../../lib/ui/form';

export function RestoreBanner({
  cancelling,
  onCancel,
}: {
  cancelling: boolean;
  onCancel: () => void;
}) {
  return (
    <div
      role="status"
      className="flex flex-wrap items-center justify-between gap-3 rounded-[var(--radius)] border border-warning/40 bg-warning/10 px-4 py-3 text-sm text-fg"
    >
      <span className="flex items-center gap-2">
        <AlertTriangle aria-hidden="true" className="size-4 shrink-0 text-warning" />A restore is
        ready. Close Corbellane and start it again to finish it.
      </span>
      <button type="button" className={buttonClass} disabled={cancelling} onClick={onCancel}>
        {cancelling && <Spinner />}
        Cancel the restore
      </button>
    </div>
  );
}

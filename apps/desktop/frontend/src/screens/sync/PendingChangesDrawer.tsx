// Placeholder for the pending changes drawer that the sync screen's work fills in.
import { X } from 'lucide-react';
import { useEffect } from 'react';

export interface PendingChangesDrawerProps {
  tables: string[];
  onClose: () => void;
}

export default function PendingChangesDrawer({ onClose }: PendingChangesDrawerProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50">
      <div className="absolute inset-0 bg-black/40" onClick={onClose} aria-hidden="true" />
      <aside
        role="dialog"
        aria-modal="true"
        aria-labelledby="pending-changes-title"
        className="absolute inset-y-0 right-0 flex w-[420px] max-w-full flex-col border-l border-line bg-raised text-fg shadow-2xl"
      >
        <div className="flex items-center justify-between border-b border-line px-4 py-3">
          <h2 id="pending-changes-title" className="font-semibold">
            Pending changes
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="rounded p-1 hover:bg-hover"
          >
            <X aria-hidden="true" className="size-4" />
          </button>
        </div>
        <p className="p-4 text-sm text-muted">This panel is coming soon.</p>
      </aside>
    </div>
  );
}

import { CircleCheck, CircleX } from 'lucide-react';

/** One box: the error (an alert) when there is one, else the notice (a status), else nothing. */
export function ErrorNotice({ error, notice }: { error?: string | null; notice?: string | null }) {
  if (error) {
    return (
      <div
        role="alert"
        className="flex items-start gap-2 rounded-[var(--radius)] border border-danger/30 bg-danger/10 px-3 py-2 text-sm text-danger"
      >
        <CircleX aria-hidden="true" className="mt-0.5 size-4 shrink-0" />
        <span>{error}</span>
      </div>
    );
  }
  if (notice) {
    return (
      <div
        role="status"
        className="flex items-start gap-2 rounded-[var(--radius)] border border-success/30 bg-success/10 px-3 py-2 text-sm text-success"
      >
        <CircleCheck aria-hidden="true" className="mt-0.5 size-4 shrink-0" />
        <span>{notice}</span>
      </div>
    );
  }
  return null;
}

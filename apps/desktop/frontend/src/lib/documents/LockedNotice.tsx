import { Lock } from 'lucide-react';

export const POSTED_NOTICE =
  'This document is posted to the books, so it cannot be edited. To correct it, void it (which posts a reversing entry) and enter a new one.';
export const VOID_NOTICE = 'This document is void. It stays on record and cannot be changed.';

/** The text for a document's status: nothing for a draft or a new document. */
export function lockedNoticeText(status: string | null | undefined): string | null {
  if (!status || status === 'draft') return null;
  return status === 'posted' ? POSTED_NOTICE : VOID_NOTICE;
}

export function LockedNotice({ status }: { status: string | null | undefined }) {
  const text = lockedNoticeText(status);
  if (!text) return null;
  return (
    <div
      role="note"
      className="flex items-start gap-2 rounded-[var(--radius)] border border-line bg-surface-2 px-3 py-2 text-sm text-fg-2"
    >
      <Lock aria-hidden="true" className="mt-0.5 size-4 shrink-0" />
      <span>{text}</span>
    </div>
  );
}

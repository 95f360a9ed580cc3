import { StatusBadge } from '../ui/StatusBadge';
import { DOCUMENT_NAMES, type DocumentKind } from './kinds';

/** "Invoice INV-0042", or "New invoice" before the server numbers it. */
export function documentTitle(kind: DocumentKind, number: unknown): string {
  const name = DOCUMENT_NAMES[kind];
  const text = number === null || number === undefined ? '' : String(number);
  return text !== '' ? `${name} ${text}` : `New ${name.toLowerCase()}`;
}

export function DocumentHeading({
  kind,
  number,
  status,
}: {
  kind: DocumentKind;
  number?: unknown;
  status?: string | null;
}) {
  return (
    <div className="flex min-w-0 items-center gap-2">
      <h2 className="truncate text-lg font-semibold text-fg">{documentTitle(kind, number)}</h2>
      {status ? <StatusBadge status={status} /> : null}
    </div>
  );
}

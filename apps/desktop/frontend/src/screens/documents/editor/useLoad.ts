import { useEffect, useRef } from 'react';
import type { DocumentRecord } from '../../../lib/documents';
import { asText } from '../../../lib/records';

/**
 * Calls `load` whenever the document arrives with an id and `updated_at` pair other than the one
 * last loaded, so the form follows the server's copy but keeps the user's edits between reads.
 */
export function useLoadDocument(
  doc: DocumentRecord | null | undefined,
  load: (doc: DocumentRecord) => void,
): void {
  const last = useRef<string | null>(null);
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    if (!doc) return;
    const key = `${asText(doc.id)}\u0000${asText(doc.updated_at)}`;
    if (key === last.current) return;
    last.current = key;
    loadRef.current(doc);
  }, [doc]);
}

/** The first 10 characters of a date or date-time text. */
export function dateText(value: unknown): string {
  return asText(value).slice(0, 10);
}

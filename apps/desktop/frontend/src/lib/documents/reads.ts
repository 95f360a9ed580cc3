// Reading documents: always from the server first (also while the user works offline), and from
// the local store's copies when the server gives no answer at all.
import { useQuery } from '@tanstack/react-query';
import axios from 'axios';
import { apiClient, isNetworkFailure } from '../api';
import { hasDesktop, LocalGet, LocalList } from '../bridge';
import { lineTableOf } from '../models';
import { fetchAllPages } from '../paging';
import { queryKeys } from '../queryKeys';
import type { DocumentKind, DocumentRecord } from './kinds';

export const DOCUMENT_LIST_REFRESH_MS = 10_000;
export const DOCUMENT_LIST_PARAMS = { sort: '-created_at' } as const;

// The local store has no answer of its own outside the desktop window: there the failure the
// user should see is the server's silence, not the missing runtime.
async function fromLocal<T>(read: () => Promise<T>, failure: unknown): Promise<T> {
  if (!hasDesktop()) throw failure;
  return read();
}

/** Every document of the kind the server holds, newest first, read page by page. */
export async function fetchDocumentList(kind: DocumentKind): Promise<DocumentRecord[]> {
  try {
    const { data } = await fetchAllPages(`/${kind}`, DOCUMENT_LIST_PARAMS);
    return data.filter(
      (d): d is DocumentRecord => !!d && typeof d === 'object' && !Array.isArray(d),
    );
  } catch (failure) {
    if (!isNetworkFailure(failure)) throw failure;
    return fromLocal(() => LocalList(kind) as Promise<DocumentRecord[]>, failure);
  }
}

/**
 * The local copy of one document. Synchronised document rows carry no lines; they live in their
 * own table, so a copy without `items` gets its local lines in their saved order.
 */
export async function localDocument(
  kind: DocumentKind,
  id: string,
): Promise<DocumentRecord | null> {
  const doc = (await LocalGet(kind, id)) as DocumentRecord | null;
  const lines = lineTableOf(kind);
  if (!doc || !lines || Array.isArray(doc.items)) return doc ?? null;
  const [table, parentKey] = lines;
  const all = await LocalList(table).catch(() => []);
  const items = all
    .filter((line) => String(line[parentKey] ?? '') === id && line._deleted !== true)
    .sort((a, b) => Number(a.position ?? 0) - Number(b.position ?? 0));
  return { ...doc, items };
}

export async function fetchDocument(
  kind: DocumentKind,
  id: string,
): Promise<DocumentRecord | null> {
  try {
    const answer = await apiClient.get(`/${kind}/${encodeURIComponent(id)}`);
    return (answer.data?.data as DocumentRecord | undefined) ?? null;
  } catch (failure) {
    if (!isNetworkFailure(failure)) throw failure;
    return fromLocal(() => localDocument(kind, id), failure);
  }
}

/** A refusal (4xx) is the answer; only silence or a server fault is worth one more try. */
function retryUnlessRefused(count: number, failure: unknown): boolean {
  if (count >= 1) return false;
  const status = axios.isAxiosError(failure) ? failure.response?.status : undefined;
  return !(status !== undefined && status >= 400 && status < 500);
}

/** The kind's documents, newest first; re-read every 10 seconds while shown. */
export function useDocumentList(kind: DocumentKind, { enabled = true } = {}) {
  return useQuery({
    queryKey: queryKeys.documents(kind),
    queryFn: () => fetchDocumentList(kind),
    refetchInterval: DOCUMENT_LIST_REFRESH_MS,
    retry: retryUnlessRefused,
    enabled,
  });
}

/** One document, when an id is given. */
export function useDocument(kind: DocumentKind, id: string | null | undefined) {
  return useQuery({
    queryKey: queryKeys.document(kind, id ?? ''),
    queryFn: () => fetchDocument(kind, id ?? ''),
    enabled: !!id,
    retry: retryUnlessRefused,
  });
}

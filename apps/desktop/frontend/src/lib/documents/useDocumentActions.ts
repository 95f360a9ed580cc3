import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useMemo } from 'react';
import { DOCUMENT_DEPENDENT_KEYS } from '../queryKeys';
import {
  defaultActionDeps,
  removeDocument,
  saveAndPost,
  saveDraft,
  voidDocument,
  type ActionDeps,
  type ActionResult,
  type RemoveArgs,
  type SaveArgs,
  type VoidArgs,
} from './actions';
import type { DocumentKind } from './kinds';

export interface DocumentActions {
  save: (args: SaveArgs) => Promise<ActionResult>;
  saveAndPost: (args: SaveArgs) => Promise<ActionResult>;
  voidDoc: (args: VoidArgs) => Promise<ActionResult>;
  remove: (args: RemoveArgs) => Promise<ActionResult>;
}

/** Marks the kind's queries and everything a document action can change stale, together. */
export function markDocumentsStale(client: QueryClient, kind: DocumentKind): void {
  const keys = new Set<string>([kind, ...DOCUMENT_DEPENDENT_KEYS]);
  for (const key of keys) void client.invalidateQueries({ queryKey: [key] });
}

/** The four document actions of a kind; an action that resolves refreshes lists and the queue. */
export function useDocumentActions(
  kind: DocumentKind,
  deps: ActionDeps = defaultActionDeps,
): DocumentActions {
  const client = useQueryClient();
  return useMemo(() => {
    const after =
      <A>(run: (kind: DocumentKind, args: A, deps: ActionDeps) => Promise<ActionResult>) =>
      async (args: A) => {
        const result = await run(kind, args, deps);
        markDocumentsStale(client, kind);
        return result;
      };
    return {
      save: after(saveDraft),
      saveAndPost: after(saveAndPost),
      voidDoc: after(voidDocument),
      remove: after(removeDocument),
    };
  }, [client, kind, deps]);
}

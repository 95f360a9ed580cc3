// The flows every document editor shares: save, save and post, void, delete and PDF, with their
// messages and where each one leads.
import { useNavigate } from '@tanstack/react-router';
import axios from 'axios';
import { useCallback, useEffect, useRef, useState } from 'react';
import { downloadToFile, errorFromBytes, errorText } from '../../../lib/api';
import { useConfirm } from '../../../lib/confirm';
import {
  DOCUMENT_NAMES,
  dropFlash,
  isPostingFailure,
  isQueuedResult,
  peekFlash,
  putFlash,
  useDocumentActions,
  type ActionResult,
  type DocumentKind,
  type DocumentRecord,
} from '../../../lib/documents';
import { asText } from '../../../lib/records';
import { EDITOR_TEXTS, editPath, listPath } from '../config';

export type Running = 'save' | 'post' | 'void' | 'delete' | null;

export interface EditorFlowOptions {
  kind: DocumentKind;
  /** The document's id; absent for a new document. */
  id?: string;
  editable: boolean;
  /** The request body of a save, from what the form holds now. */
  body: () => unknown;
  /** The party's name as the form shows it, for the labels of queued commands. */
  detail: () => string | undefined;
  /** An answer arrived for a save (saved or queued): the form is no longer changed. */
  onAnswered: () => void;
  /**
   * What keeps the form from being saved as it stands (shown as the error; nothing is sent), or
   * null. The marked fields say what is wrong.
   */
  check?: () => string | null;
}

export interface EditorFlows {
  running: Running;
  busy: boolean;
  pdfRunning: boolean;
  error: string | null;
  notice: string | null;
  save: () => Promise<void>;
  saveAndPost: () => Promise<void>;
  voidDoc: (date: string, reason: string) => Promise<boolean>;
  remove: () => Promise<void>;
  pdf: (number: unknown) => Promise<void>;
  /**
   * The user changed the document: an error about the document as it was (a refused post, a
   * refused save) no longer describes it, so it goes; a notice stays.
   */
  edited: () => void;
}

function pdfFailureText(failure: unknown): string {
  const body = axios.isAxiosError(failure) ? failure.response?.data : undefined;
  return errorFromBytes(body) ?? errorText(failure);
}

export function useEditorFlows({
  kind,
  id,
  editable,
  body,
  detail,
  onAnswered,
  check,
}: EditorFlowOptions): EditorFlows {
  const actions = useDocumentActions(kind);
  const navigate = useNavigate();
  const confirm = useConfirm();
  const name = DOCUMENT_NAMES[kind];
  const texts = EDITOR_TEXTS[kind];

  // A message left by the page that opened this one (a new draft's notice, a posting failure).
  const ownRoute = id ? editPath(kind, id) : '';
  const [initial] = useState(() => (ownRoute ? peekFlash(ownRoute) : undefined));
  useEffect(() => {
    if (ownRoute) dropFlash(ownRoute);
  }, [ownRoute]);

  const [running, setRunning] = useState<Running>(null);
  const [pdfRunning, setPdfRunning] = useState(false);
  const [error, setError] = useState<string | null>(initial?.error ?? null);
  const [notice, setNotice] = useState<string | null>(initial?.notice ?? null);
  // Guards against a second start in the same tick (a shortcut pressed twice quickly).
  const busyRef = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const show = useCallback((next: { error?: string | null; notice?: string | null }) => {
    if (!mounted.current) return;
    setError(next.error ?? null);
    setNotice(next.notice ?? null);
  }, []);

  const begin = (what: Exclude<Running, null>): boolean => {
    if (busyRef.current) return false;
    busyRef.current = true;
    setRunning(what);
    return true;
  };
  const end = () => {
    busyRef.current = false;
    if (mounted.current) setRunning(null);
  };

  /** Where a new document goes once the server (or the queue) has it. */
  const leaveNew = (route: string, message: { error?: string; notice?: string }) => {
    putFlash(route, message);
    void navigate({ to: route });
  };

  const afterSave = (result: ActionResult, done: (number: string) => string) => {
    onAnswered();
    if (isQueuedResult(result)) {
      if (!id) leaveNew(listPath(kind), { notice: result.message });
      else show({ notice: result.message });
      return;
    }
    const doc = (result ?? {}) as DocumentRecord;
    const text = done(asText(doc.number));
    const newId = asText(doc.id);
    if (!id && newId) leaveNew(editPath(kind, newId), { notice: text });
    else show({ notice: text });
  };

  const run = async (post: boolean) => {
    if (!editable || busyRef.current) return;
    const problem = check?.() ?? null;
    if (problem) {
      show({ error: problem });
      return;
    }
    if (!begin(post ? 'post' : 'save')) return;
    show({});
    const args = { id, input: body(), label: detail() };
    try {
      if (post) {
        afterSave(await actions.saveAndPost(args), (n) => `${name} ${n} posted.`);
      } else {
        afterSave(await actions.save(args), (n) => `${name} ${n} saved as a draft.`);
      }
    } catch (failure) {
      if (isPostingFailure(failure)) {
        const text = `Saved as a draft, but posting failed: ${errorText(failure.cause)}`;
        const draftId = asText(failure.draft.id);
        if (!id && draftId) leaveNew(editPath(kind, draftId), { error: text });
        else show({ error: text });
      } else {
        show({ error: errorText(failure) });
      }
    } finally {
      end();
    }
  };

  const voidDoc = async (date: string, reason: string): Promise<boolean> => {
    if (!id || !begin('void')) return false;
    setError(null);
    try {
      const result = await actions.voidDoc({ id, date, reason, label: detail() });
      show({ notice: isQueuedResult(result) ? result.message : texts.voided });
      return true;
    } catch (failure) {
      show({ error: errorText(failure) });
      return false;
    } finally {
      end();
    }
  };

  const remove = async () => {
    if (!id || busyRef.current) return;
    const yes = await confirm({
      title: texts.deleteTitle,
      message: texts.deleteMessage,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!yes || !begin('delete')) return;
    try {
      const result = await actions.remove({ id });
      putFlash(listPath(kind), isQueuedResult(result) ? { notice: result.message } : {});
      void navigate({ to: listPath(kind) });
    } catch (failure) {
      show({ error: errorText(failure) });
    } finally {
      end();
    }
  };

  const pdf = async (number: unknown) => {
    if (!id || pdfRunning) return;
    setError(null);
    setPdfRunning(true);
    try {
      const path = await downloadToFile(
        `/${kind}/${encodeURIComponent(id)}/pdf`,
        undefined,
        `${texts.noun}-${asText(number)}.pdf`,
      );
      if (path) show({ notice: `Saved to ${path}` });
    } catch (failure) {
      show({ error: pdfFailureText(failure) });
    } finally {
      if (mounted.current) setPdfRunning(false);
    }
  };

  return {
    running,
    busy: running !== null,
    pdfRunning,
    error,
    notice,
    save: () => run(false),
    saveAndPost: () => run(true),
    voidDoc,
    remove,
    pdf,
    edited: () => {
      if (mounted.current) setError(null);
    },
  };
}

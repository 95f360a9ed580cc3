// Offline document saving: the actions and reads of the four document kinds, and the pieces every
// document form shares.
export {
  defaultActionDeps,
  removeDocument,
  saveAndPost,
  saveDraft,
  sendDocumentRequest,
  voidDocument,
  type ActionDeps,
  type ActionResult,
  type RemoveArgs,
  type SaveArgs,
  type VoidArgs,
} from './actions';
export {
  commandLabel,
  DOCUMENT_KINDS,
  DOCUMENT_NAMES,
  isDocumentKind,
  isPostingFailure,
  isQueuedResult,
  PostingFailure,
  QUEUED_MESSAGE,
  queuedResult,
  type DocumentAction,
  type DocumentKind,
  type DocumentRecord,
  type QueuedResult,
} from './kinds';
export { markDocumentsStale, useDocumentActions, type DocumentActions } from './useDocumentActions';
export {
  DOCUMENT_LIST_PARAMS,
  DOCUMENT_LIST_REFRESH_MS,
  fetchDocument,
  fetchDocumentList,
  localDocument,
  useDocument,
  useDocumentList,
} from './reads';
export { DocumentHeading, documentTitle } from './DocumentHeading';
export { LockedNotice, lockedNoticeText, POSTED_NOTICE, VOID_NOTICE } from './LockedNotice';
export { useDocumentShortcuts, type DocumentShortcutOptions } from './shortcuts';
export { QueuedDocumentsPanel } from './QueuedDocumentsPanel';
export {
  commandAge,
  commandStateBadge,
  commandTitle,
  flushFailureText,
  flushOutcomeText,
} from './queuePanelText';
export { dropFlash, peekFlash, putFlash, type Flash } from './flash';
export { ErrorNotice } from '../ui/ErrorNotice';

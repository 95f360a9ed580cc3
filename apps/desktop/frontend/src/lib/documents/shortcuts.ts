import { useShortcuts } from '../shortcuts';

export interface DocumentShortcutOptions {
  /** The form is shown and editable. */
  editable: boolean;
  /** The user holds the permission to post. */
  canPost: boolean;
  onSave: () => void;
  onSaveAndPost: () => void;
}

/**
 * Ctrl+S (Command+S) saves the draft, Ctrl+Enter (Command+Enter) saves and posts, anywhere in
 * the window while the form is editable. Without the right to post, Ctrl+Enter is left alone.
 */
export function useDocumentShortcuts({
  editable,
  canPost,
  onSave,
  onSaveAndPost,
}: DocumentShortcutOptions): void {
  const map: Record<string, () => void> = { 'mod+s': onSave };
  if (canPost) map['mod+enter'] = onSaveAndPost;
  useShortcuts(map, editable);
}

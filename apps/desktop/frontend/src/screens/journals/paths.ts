// Where the journal entry editor lives, beside the journal entries' record pages.
export const JOURNAL_LIST_PATH = '/app/journal_entries';
export const JOURNAL_NEW_PATH = '/app/journal_entries/editor';

export const JOURNAL_EDITOR = {
  newPath: JOURNAL_NEW_PATH,
  editPath: (id: string) => `${JOURNAL_NEW_PATH}/${encodeURIComponent(id)}`,
};

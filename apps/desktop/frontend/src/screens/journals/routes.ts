// The journal entry editor's routes. Kept free of the editor itself, which loads with its route.
import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  {
    path: '/app/journal_entries/editor',
    title: 'Journal Entries',
    load: () => import('./JournalEditor').then((m) => ({ default: m.NewJournalEntryPage })),
  },
  {
    path: '/app/journal_entries/editor/$id',
    title: 'Journal Entries',
    load: () => import('./JournalEditor').then((m) => ({ default: m.EditJournalEntryPage })),
  },
];

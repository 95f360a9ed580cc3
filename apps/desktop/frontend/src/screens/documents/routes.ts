import type { ScreenRegistration } from '../../router/routeTable';
import { DOCUMENT_KINDS } from '../../lib/documents/kinds';

// The document pages load lazily, on the first visit to any of them.
const load = (kind: (typeof DOCUMENT_KINDS)[number], page: 'List' | 'New' | 'Edit') => () =>
  import('./pages').then(({ documentPages }) => ({ default: documentPages(kind)[page] }));

export const routes: ScreenRegistration[] = DOCUMENT_KINDS.flatMap((kind) => [
  { path: `/app/${kind}/`, load: load(kind, 'List') },
  { path: `/app/${kind}/new`, load: load(kind, 'New') },
  { path: `/app/${kind}/$id/edit`, load: load(kind, 'Edit') },
]);

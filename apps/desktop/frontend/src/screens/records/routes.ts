// Routes of the plain-record screens. Kept free of the screens themselves, which load with
// their first route.
import { RECORD_MODELS } from '../../lib/models';
import type { ScreenRegistration } from '../../router/routeTable';

const page = (model: string, which: 'List' | 'New' | 'Edit') => () =>
  import('./pages').then((m) => ({ default: m.pagesFor(model)[which] }));

export const routes: ScreenRegistration[] = RECORD_MODELS.flatMap((model) => [
  { path: `/app/${model}/`, load: page(model, 'List') },
  { path: `/app/${model}/new`, load: page(model, 'New') },
  { path: `/app/${model}/$id/edit`, load: page(model, 'Edit') },
]);

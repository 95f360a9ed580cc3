// Routes of the plain-record screens. Kept free of the screens themselves, which load with
// their first route.
import type { ScreenRegistration } from '../../router/routeTable';

const MODELS = [
  'accounts',
  'companies',
  'contacts',
  'items',
  'tax_rates',
  'bill_lines',
  'invoice_lines',
  'payment_allocations',
  'journal_entries',
  'journal_lines',
];

const page = (model: string, which: 'List' | 'New' | 'Edit') => () =>
  import('./pages').then((m) => ({ default: m.pagesFor(model)[which] }));

export const routes: ScreenRegistration[] = MODELS.flatMap((model) => [
  { path: `/app/${model}/`, load: page(model, 'List') },
  { path: `/app/${model}/new`, load: page(model, 'New') },
  { path: `/app/${model}/$id/edit`, load: page(model, 'Edit') },
]);

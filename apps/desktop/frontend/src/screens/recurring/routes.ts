// Routes of the recurring invoice screens, which load with their first visit.
import type { ScreenRegistration } from '../../router/routeTable';

const load = (page: 'RecurringListPage' | 'RecurringNewPage' | 'RecurringEditPage') => () =>
  import('./RecurringPages').then((m) => ({ default: m[page] }));

export const routes: ScreenRegistration[] = [
  { path: '/app/recurring_invoices/', load: load('RecurringListPage') },
  { path: '/app/recurring_invoices/new', load: load('RecurringNewPage') },
  { path: '/app/recurring_invoices/$id/edit', load: load('RecurringEditPage') },
];

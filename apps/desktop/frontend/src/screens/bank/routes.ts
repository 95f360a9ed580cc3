import type { ScreenRegistration } from '../../router/routeTable';

export const routes: ScreenRegistration[] = [
  { path: '/app/bank-reconciliation', load: () => import('./BankScreen') },
];

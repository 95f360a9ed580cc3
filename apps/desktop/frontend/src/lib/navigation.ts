// The sidebar's navigation table. The dashboard's quick-access tiles and the quick-access menu's
// "new record" tiles are derived from its "Manage" section.
import {
  Activity,
  Bell,
  Box,
  ChartColumn,
  DatabaseBackup,
  House,
  Landmark,
  Key,
  LayoutGrid,
  MessageSquare,
  RefreshCw,
  Repeat,
  Shield,
  ShieldCheck,
  Upload,
  Users,
  type LucideIcon,
} from 'lucide-react';

export interface NavItem {
  label: string;
  to: string;
  permission?: string;
  icon: LucideIcon;
  /** The item's label in the singular, for "New …" tiles. */
  singular?: string;
}

export interface NavSection {
  title: string | null;
  items: NavItem[];
}

export const NAVIGATION: NavSection[] = [
  { title: null, items: [{ label: 'Dashboard', to: '/app', icon: House }] },
  {
    title: 'Manage',
    items: [
      { label: 'Users', to: '/app/system/users', permission: 'users.view', icon: Users, singular: 'User' },
      { label: 'Companies', to: '/app/companies', permission: 'companies.view', icon: Box, singular: 'Company' },
      { label: 'Accounts', to: '/app/accounts', permission: 'accounts.view', icon: Box, singular: 'Account' },
      { label: 'Tax Rates', to: '/app/tax_rates', permission: 'tax_rates.view', icon: Box, singular: 'Tax Rate' },
      { label: 'Contacts', to: '/app/contacts', permission: 'contacts.view', icon: Box, singular: 'Contact' },
      { label: 'Items', to: '/app/items', permission: 'items.view', icon: Box, singular: 'Item' },
      { label: 'Journal Entries', to: '/app/journal_entries', permission: 'journal_entries.view', icon: Box, singular: 'Journal Entry' },
      { label: 'Invoices', to: '/app/invoices', permission: 'invoices.view', icon: Box, singular: 'Invoice' },
      { label: 'Recurring Invoices', to: '/app/recurring_invoices', permission: 'recurring_invoices.view', icon: Repeat, singular: 'Recurring Invoice' },
      { label: 'Bills', to: '/app/bills', permission: 'bills.view', icon: Box, singular: 'Bill' },
      { label: 'Expenses', to: '/app/expenses', permission: 'expenses.view', icon: Box, singular: 'Expense' },
      { label: 'Payments', to: '/app/payments', permission: 'payments.view', icon: Box, singular: 'Payment' },
      { label: 'Bank Reconciliation', to: '/app/bank-reconciliation', permission: 'bank.view', icon: Landmark, singular: 'Bank Reconciliation' },
      { label: 'Reports', to: '/app/reports', permission: 'reports.view', icon: ChartColumn, singular: 'Report' },
      { label: 'Import data', to: '/app/import', permission: 'contacts.create', icon: Upload, singular: 'Import data' },
    ],
  },
  {
    title: 'Internal',
    items: [
      { label: 'Activity', to: '/app/system/activity', permission: 'audit.view', icon: Activity },
      { label: 'Support', to: '/app/system/support', icon: MessageSquare },
      { label: 'Notifications', to: '/app/system/notifications', icon: Bell },
    ],
  },
  {
    title: 'System',
    items: [
      { label: 'System Health', to: '/app/system/health', permission: 'system.view', icon: Activity },
      { label: 'Roles & Permissions', to: '/app/system/roles', permission: 'roles.view', icon: ShieldCheck },
      { label: 'Security', to: '/app/system/security', permission: 'system.view', icon: Shield },
      { label: 'System Hub', to: '/app/system', permission: 'system.view', icon: LayoutGrid },
    ],
  },
  {
    title: 'Account',
    items: [
      { label: 'Sync', to: '/app/sync', icon: RefreshCw },
      { label: 'Data & Backup', to: '/app/data-backup', permission: 'backups.view', icon: DatabaseBackup },
      { label: 'Software updates', to: '/app/updates', icon: Key },
    ],
  },
]; // prettier-ignore

/** The sections a user may see: items without permission always, empty sections dropped. */
export function visibleNavigation(
  can: (permission: string) => boolean,
  sections: NavSection[] = NAVIGATION,
): NavSection[] {
  return sections
    .map((s) => ({ ...s, items: s.items.filter((i) => !i.permission || can(i.permission)) }))
    .filter((s) => s.items.length > 0);
}

/** Active: the path equals the route, or (for every route but /app) starts with it. */
export function isNavItemActive(route: string, path: string): boolean {
  const current = path.length > 1 ? path.replace(/\/+$/, '') : path;
  if (current === route) return true;
  return route !== '/app' && current.startsWith(route);
}

export function manageSection(sections: NavSection[] = NAVIGATION): NavItem[] {
  return sections.find((s) => s.title === 'Manage')?.items ?? [];
}

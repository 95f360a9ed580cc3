// Building blocks shared by the administration screens: stat cards, panels and empty states.
import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { formatNumber } from '../../lib/format/locale';

export type CardTone = 'default' | 'success' | 'warning' | 'danger' | 'info';

const TINT: Record<CardTone, string> = {
  default: 'bg-accent/12 text-accent',
  success: 'bg-success/12 text-success',
  warning: 'bg-warning/12 text-warning',
  danger: 'bg-danger/12 text-danger',
  info: 'bg-info/12 text-info',
};

export interface StatCardProps {
  label: string;
  value: ReactNode;
  line?: ReactNode;
  icon: LucideIcon;
  tone?: CardTone;
}

/** An upper-case label, a large value, an optional muted line, and a tinted icon. */
export function StatCard({ label, value, line, icon: Icon, tone = 'default' }: StatCardProps) {
  return (
    <div
      className="flex items-start justify-between gap-3 rounded-[var(--radius)] border border-line bg-surface p-4"
      data-tone={tone}
      role="group"
      aria-label={label}
    >
      <div className="min-w-0">
        <div className="text-[11px] font-medium tracking-wider text-muted uppercase">{label}</div>
        <div className="mt-1 text-2xl font-semibold text-fg tabular-nums">
          {typeof value === 'number' ? formatNumber(value) : value}
        </div>
        {line !== undefined && line !== null && line !== '' && (
          <div className="mt-0.5 truncate text-xs text-muted">{line}</div>
        )}
      </div>
      <div className={`flex size-10 shrink-0 items-center justify-center rounded-lg ${TINT[tone]}`}>
        <Icon aria-hidden="true" className="size-5" />
      </div>
    </div>
  );
}

export function StatGrid({ children, columns = 4 }: { children: ReactNode; columns?: 3 | 4 | 5 }) {
  const wide = { 3: 'lg:grid-cols-3', 4: 'xl:grid-cols-4', 5: 'xl:grid-cols-5' }[columns];
  return <div className={`mb-6 grid grid-cols-1 gap-4 sm:grid-cols-2 ${wide}`}>{children}</div>;
}

export interface PanelProps {
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  children: ReactNode;
  className?: string;
}

/** A bordered box with a header (title, muted description, action at the right). */
export function Panel({ title, description, action, children, className = '' }: PanelProps) {
  return (
    <section
      className={`rounded-[var(--radius)] border border-line bg-surface ${className}`}
      aria-label={typeof title === 'string' ? title : undefined}
    >
      <header className="flex items-start justify-between gap-3 border-b border-line px-4 py-3">
        <div className="min-w-0">
          <h2 className="text-sm font-semibold text-fg">{title}</h2>
          {description !== undefined && description !== '' && (
            <p className="mt-0.5 text-xs text-muted">{description}</p>
          )}
        </div>
        {action}
      </header>
      <div className="p-4">{children}</div>
    </section>
  );
}

export interface EmptyStateProps {
  icon: LucideIcon;
  title: string;
  hint?: string;
}

/** An icon in a circle, a title and an optional muted hint. */
export function EmptyState({ icon: Icon, title, hint }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center justify-center gap-2 px-4 py-10 text-center">
      <div className="flex size-12 items-center justify-center rounded-full bg-surface-2 text-muted">
        <Icon aria-hidden="true" className="size-5" />
      </div>
      <p className="text-sm font-medium text-fg">{title}</p>
      {hint && <p className="text-xs text-muted">{hint}</p>}
    </div>
  );
}

export function Loading() {
  return (
    <p className="py-6 text-center text-sm text-muted" role="status">
      Loading…
    </p>
  );
}

// Small building blocks shared by the settings, profile, backup, import and updates screens.
import type { ReactNode } from 'react';

export const inputClass =
  'h-9 w-full rounded-[var(--radius)] border border-line bg-page px-3 text-sm text-fg placeholder:text-muted focus:border-accent focus:outline-none disabled:opacity-60';

export const textareaClass =
  'w-full rounded-[var(--radius)] border border-line bg-page px-3 py-2 text-sm text-fg placeholder:text-muted focus:border-accent focus:outline-none';

export const primaryButton =
  'inline-flex h-9 items-center justify-center gap-2 rounded-[var(--radius)] bg-accent px-4 text-sm font-medium text-on-accent hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50';

export const secondaryButton =
  'inline-flex h-9 items-center justify-center gap-2 rounded-[var(--radius)] border border-line bg-surface px-4 text-sm text-fg hover:bg-hover disabled:cursor-not-allowed disabled:opacity-50';

export const dangerButton =
  'inline-flex h-9 items-center justify-center gap-2 rounded-[var(--radius)] bg-danger px-4 text-sm font-medium text-white hover:bg-danger/90 disabled:cursor-not-allowed disabled:opacity-50';

export const linkButton =
  'text-sm text-accent underline-offset-2 hover:underline disabled:cursor-not-allowed disabled:opacity-50';

/** A titled card; `tone` tints the border and background. */
export function Card({
  title,
  description,
  children,
  tone,
  id,
  actions,
}: {
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  tone?: 'danger';
  id?: string;
  actions?: ReactNode;
}) {
  const frame = tone === 'danger' ? 'border-danger/40 bg-danger/5' : 'border-line bg-surface';
  const headingId = id ? `${id}-title` : undefined;
  return (
    <section
      aria-labelledby={title ? headingId : undefined}
      className={`rounded-[var(--radius)] border p-5 ${frame}`}
    >
      {(title || actions) && (
        <div className="flex flex-wrap items-start justify-between gap-3">
          <div className="min-w-0">
            {title && (
              <h2
                id={headingId}
                className={`font-semibold ${tone === 'danger' ? 'text-danger' : 'text-fg'}`}
              >
                {title}
              </h2>
            )}
            {description && <p className="mt-0.5 text-sm text-fg-2">{description}</p>}
          </div>
          {actions}
        </div>
      )}
      {children && <div className={title ? 'mt-4' : ''}>{children}</div>}
    </section>
  );
}

/** A label above its control, with an optional hint or problem below. */
export function LabelledField({
  id,
  label,
  hint,
  problem,
  children,
  className = '',
}: {
  id: string;
  label: ReactNode;
  hint?: ReactNode;
  problem?: string | null;
  children: ReactNode;
  className?: string;
}) {
  return (
    <div className={className}>
      <label htmlFor={id} className="mb-1 block text-sm font-medium text-fg">
        {label}
      </label>
      {children}
      {hint && (
        <p id={`${id}-hint`} className="mt-1 text-xs text-muted">
          {hint}
        </p>
      )}
      {problem && (
        <p id={`${id}-problem`} className="mt-1 text-xs text-danger">
          {problem}
        </p>
      )}
    </div>
  );
}

/** aria-describedby for a control with an optional hint and problem. */
export function describedBy(id: string, hint: unknown, problem: unknown): string | undefined {
  const ids = [hint ? `${id}-hint` : '', problem ? `${id}-problem` : ''].filter(Boolean);
  return ids.length ? ids.join(' ') : undefined;
}

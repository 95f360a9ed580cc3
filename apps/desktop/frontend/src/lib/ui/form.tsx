// The form kit: the classes and small building blocks every screen's forms, buttons and cards
// share, so a field, a button or a total looks the same wherever it appears.
import type { ReactNode } from 'react';

/** A one-line text box, number box or select. */
export const inputClass =
  'h-9 w-full rounded-[var(--radius)] border border-line bg-page px-3 text-sm text-fg placeholder:text-muted focus:border-accent focus:outline-none disabled:opacity-60';

/** A box whose height follows its content: text areas, and selects and boxes in dense forms. */
export const textareaClass =
  'w-full rounded-[var(--radius)] border border-line bg-page px-3 py-2 text-sm text-fg placeholder:text-muted focus:border-accent focus:outline-none disabled:opacity-60';

export const buttonClass =
  'inline-flex h-9 items-center justify-center gap-1.5 rounded-[var(--radius)] border border-line bg-page px-3 text-sm font-medium text-fg hover:bg-hover disabled:cursor-not-allowed disabled:opacity-50';
export const primaryButtonClass =
  'inline-flex h-9 items-center justify-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-sm font-medium text-on-accent hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50';
export const dangerButtonClass =
  'inline-flex h-9 items-center justify-center gap-1.5 rounded-[var(--radius)] bg-danger px-3 text-sm font-medium text-white hover:bg-danger/90 disabled:cursor-not-allowed disabled:opacity-50';
export const linkButtonClass =
  'text-sm text-accent underline-offset-2 hover:underline disabled:cursor-not-allowed disabled:opacity-50';

export const labelClass = 'mb-1 block text-sm font-medium text-fg';
export const hintClass = 'mt-1 text-xs text-muted';
export const cardClass = 'rounded-[var(--radius)] border border-line bg-surface p-4';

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
      <label htmlFor={id} className={labelClass}>
        {label}
      </label>
      {children}
      {hint && (
        <p id={`${id}-hint`} className={hintClass}>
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

/**
 * One line of a totals list (a <dl>): the label, and the amount at the right. A danger line
 * (a difference that must be zero) is shown strong and red.
 */
export function TotalRow({
  label,
  value,
  strong = false,
  tone,
  testId,
}: {
  label: string;
  value: string;
  strong?: boolean;
  tone?: 'danger';
  testId?: string;
}) {
  const look =
    tone === 'danger'
      ? 'font-semibold text-danger'
      : strong
        ? 'font-semibold text-fg'
        : 'text-fg-2';
  return (
    <div className={`flex justify-between gap-4 ${look}`}>
      <dt>{label}</dt>
      <dd className="tabular" data-testid={testId}>
        {value}
      </dd>
    </div>
  );
}

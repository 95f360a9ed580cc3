// Class names shared by the document editors.
export const buttonClass =
  'inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] border border-line bg-page px-3 text-sm text-fg hover:bg-hover disabled:cursor-not-allowed disabled:opacity-50';
export const primaryButtonClass =
  'inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-sm font-medium text-on-accent hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50';
export const dangerButtonClass =
  'inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] bg-danger px-3 text-sm font-medium text-white hover:bg-danger/90 disabled:cursor-not-allowed disabled:opacity-50';
export const labelClass = 'mb-1 block text-xs font-medium text-fg-2';
export const hintClass = 'mt-1 text-xs text-muted';
export const cardClass = 'rounded-[var(--radius)] border border-line bg-surface p-4';

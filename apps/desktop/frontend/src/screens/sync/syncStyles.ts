// The sync screen's compact buttons, smaller than the form kit's so they fit table rows.
export const smallButtonClass =
  'inline-flex h-8 items-center gap-1.5 rounded-[var(--radius)] border border-line px-2.5 text-xs text-fg hover:bg-hover disabled:opacity-50';
export const smallPrimaryButtonClass =
  'inline-flex h-8 items-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-xs font-medium text-on-accent hover:bg-accent-hover disabled:opacity-50';
export const smallDangerButtonClass =
  'inline-flex h-8 items-center gap-1.5 rounded-[var(--radius)] bg-danger px-3 text-xs font-medium text-white hover:bg-danger/90 disabled:opacity-50';

/** Runs an action of the screen; its outcome shows in the status and the lists. */
export type SyncAct = (run: () => Promise<unknown>) => Promise<void>;

// Status words and the tone each is drawn in.
export type Tone = 'success' | 'warning' | 'danger' | 'info' | 'muted' | 'accent';

const BASE: [Tone, string[]][] = [
  ['success', ['paid', 'active', 'completed', 'approved', 'delivered', 'resolved']],
  ['warning', ['pending', 'partial', 'processing', 'in_review']],
  ['danger', ['overdue', 'cancelled', 'failed', 'rejected', 'expired']],
  ['muted', ['draft', 'archived', 'inactive', 'closed']],
  ['accent', ['checked_in', 'in_progress', 'scheduled', 'new']],
];

const tones = new Map<string, Tone>();
for (const [tone, words] of BASE) for (const w of words) tones.set(w, tone);

/** Merges entries into the shared table; keys are lower-cased and later entries win. */
export function extendStatusTones(entries: Record<string, Tone>): void {
  for (const [status, tone] of Object.entries(entries)) tones.set(status.toLowerCase(), tone);
}

export function statusTone(status: string | null | undefined): Tone | undefined {
  return status ? tones.get(status.toLowerCase()) : undefined;
}

/** The accounting screens' extension, applied once when the interface starts. */
export function applyAccountingStatusTones(): void {
  extendStatusTones({ draft: 'muted', posted: 'success', void: 'danger' });
}

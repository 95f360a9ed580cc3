import { Pencil, Plus, Trash2 } from 'lucide-react';
import { TONE_PILL } from '../../lib/ui/tones';
import { CHANGE_BADGES, changeKind, type ChangeKind } from './changes';

export const CHANGE_ICONS: Record<ChangeKind, typeof Plus> = {
  create: Plus,
  update: Pencil,
  delete: Trash2,
};

/** "Created", "Updated" or "Deleted" with its sign, in its tone. */
export function ChangeBadge({ op }: { op: string }) {
  const kind = changeKind(op);
  const { label, tone } = CHANGE_BADGES[kind];
  const Icon = CHANGE_ICONS[kind];
  return (
    <span
      data-tone={tone}
      className={`inline-flex h-5 items-center gap-1 rounded-full px-2 text-[11px] font-medium whitespace-nowrap ${TONE_PILL[tone]}`}
    >
      <Icon aria-hidden="true" className="size-3" />
      {label}
    </span>
  );
}

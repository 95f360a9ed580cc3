import { humanise } from '../format/dates';
import { statusTone, type Tone } from '../format/status';
import { TONE_PILL } from './tones';

export interface StatusBadgeProps {
  status: string | null | undefined;
  tone?: Tone;
  label?: string;
  className?: string;
}

/** A small pill naming a status in its tone. */
export function StatusBadge({ status, tone, label, className = '' }: StatusBadgeProps) {
  const resolved = tone ?? statusTone(status ?? '') ?? 'muted';
  const text = label ?? humanise(status ?? '');
  return (
    <span
      className={`inline-flex h-5 items-center rounded-full px-2 text-[11px] font-medium whitespace-nowrap ${TONE_PILL[resolved]} ${className}`}
      data-tone={resolved}
    >
      {text === '' ? '—' : text}
    </span>
  );
}

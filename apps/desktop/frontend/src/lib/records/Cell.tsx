import { Check, X } from 'lucide-react';
import { memo } from 'react';
import { formatDate } from '../format/dates';
import { formatMoney } from '../format/money';
import {
  currencyText,
  extraImages,
  imageAddress,
  isBlank,
  isMoney,
  relativeText,
  safeHref,
} from './cells';
import { asText } from './labels';
import type { CellFormat } from './types';

const Dash = () => <span className="text-muted">—</span>;

/** One table cell's content in its column format; absent or empty values show a muted dash. */
export const CellView = memo(function CellView({
  value,
  format,
}: {
  value: unknown;
  format: CellFormat;
}) {
  if (isBlank(value)) return <Dash />;
  switch (format) {
    case 'money':
      return <span className="tabular">{isMoney(value) ? formatMoney(value) : ''}</span>;
    case 'currency':
      return <span className="tabular">{currencyText(value)}</span>;
    case 'date': {
      const text = typeof value === 'string' || typeof value === 'number' ? formatDate(value) : '';
      return text === '' ? <Dash /> : <span>{text}</span>;
    }
    case 'relative': {
      const text = relativeText(value);
      return text === '—' ? <Dash /> : <span title={asText(value)}>{text}</span>;
    }
    case 'boolean':
      return value ? (
        <span className="inline-flex items-center text-success">
          <Check aria-hidden="true" className="size-3.5" /> Yes
        </span>
      ) : (
        <span className="inline-flex items-center text-muted">
          <X aria-hidden="true" className="size-3.5" /> No
        </span>
      );
    case 'badge':
      return (
        <span className="inline-flex h-5 items-center rounded-full bg-accent/12 px-2 text-[11px] font-medium whitespace-nowrap text-accent">
          {asText(value)}
        </span>
      );
    case 'email': {
      const text = asText(value);
      return (
        <a href={`mailto:${text}`} className="text-accent hover:underline">
          {text}
        </a>
      );
    }
    case 'link': {
      const text = asText(value);
      const href = safeHref(text);
      return href ? (
        <a
          href={href}
          target="_blank"
          rel="noreferrer noopener"
          className="text-accent hover:underline"
        >
          {text}
        </a>
      ) : (
        <span>{text}</span>
      );
    }
    case 'image': {
      const src = imageAddress(value);
      if (src === '') return <Dash />;
      const more = extraImages(value);
      return (
        <span className="inline-flex items-center gap-1">
          <img src={src} alt="" className="size-8 rounded object-cover" loading="lazy" />
          {more > 0 && <span className="text-xs text-muted"> +{more}</span>}
        </span>
      );
    }
    default:
      return <span>{asText(value)}</span>;
  }
});

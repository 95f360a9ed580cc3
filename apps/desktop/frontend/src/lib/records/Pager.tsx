// The record table's pager: the rows shown, rows per page, and previous and next page.
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { PAGE_SIZES, type pageWindow } from './tableLogic';

export interface PagerProps {
  view: ReturnType<typeof pageWindow>;
  total: number;
  pageSize: number;
  onPageSize: (size: number) => void;
  onPage: (page: number) => void;
}

export function Pager({ view, total, pageSize, onPageSize, onPage }: PagerProps) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 text-sm text-fg-2">
      <span>
        Showing {view.start + 1}–{view.end} of {total}
      </span>
      <div className="flex items-center gap-2">
        <select
          aria-label="Rows per page"
          value={pageSize}
          onChange={(e) => onPageSize(Number(e.target.value))}
          className="h-8 rounded-[var(--radius)] border border-line bg-page px-2 text-sm text-fg"
        >
          {PAGE_SIZES.map((n) => (
            <option key={n} value={n}>
              {n} / page
            </option>
          ))}
        </select>
        <button
          type="button"
          aria-label="Previous page"
          title="Previous page"
          disabled={view.page <= 1}
          onClick={() => onPage(view.page - 1)}
          className="inline-flex size-8 items-center justify-center rounded-[var(--radius)] border border-line hover:bg-hover disabled:opacity-40"
        >
          <ChevronLeft aria-hidden="true" className="size-4" />
        </button>
        <span>
          Page {view.page} of {view.pageCount}
        </span>
        <button
          type="button"
          aria-label="Next page"
          title="Next page"
          disabled={view.page >= view.pageCount}
          onClick={() => onPage(view.page + 1)}
          className="inline-flex size-8 items-center justify-center rounded-[var(--radius)] border border-line hover:bg-hover disabled:opacity-40"
        >
          <ChevronRight aria-hidden="true" className="size-4" />
        </button>
      </div>
    </div>
  );
}

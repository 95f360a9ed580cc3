import { formatNumber } from '../format/locale';
import {
  ArrowDown,
  ArrowUp,
  CalendarDays,
  ChevronLeft,
  ChevronRight,
  Columns3,
  Download,
  Inbox,
  Pencil,
  Plus,
  Search,
  Trash2,
  Upload,
  X,
} from 'lucide-react';
import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type ReactNode,
} from 'react';
import { saveFile } from '../bridge';
import { exportFileName, toCsv, toJson } from './csv';
import { CellView } from './Cell';
import { asText } from './labels';
import {
  customFilter,
  DATE_PRESETS,
  filterLabel,
  filterOrdered,
  PAGE_SIZES,
  pageWindow,
  presetFilter,
  rowIndexOf,
  tableStats,
  type DateFilter,
  type SortDirection,
  type TableStats,
} from './tableLogic';
import type { Column, Row } from './types';

export interface RecordTableProps {
  /** Plural title, such as "Tax Rates". */
  title: string;
  /** Singular, such as "TaxRate" (the new button reads "New TaxRate" unless newLabel is given). */
  singular: string;
  columns: readonly Column[];
  rows: readonly Row[] | undefined;
  loading?: boolean;
  searchKeys: readonly string[];
  createdKey?: string;
  updatedKey?: string;
  newLabel?: string;
  onNew?: () => void;
  onEdit?: (row: Row) => void;
  onDelete?: (row: Row) => void;
  /** Receives the selected rows that pass the current search and date filter, in table order. */
  onBulkDelete?: (rows: Row[]) => unknown;
  /** Receives the CSV file the user picked; the screen reads and imports it. */
  onImport?: (file: File) => void;
  /** An import is running: the Import button waits for it. */
  importing?: boolean;
  onRowClick?: (row: Row) => void;
  /** A line shown under the row with that id (such as a change the server refused). */
  rowNotes?: ReadonlyMap<string, ReactNode>;
  /** Shown instead of "No records found." when the screen knows why there are none yet. */
  emptyText?: ReactNode;
}

const NO_ROWS: readonly Row[] = [];

const rowId = (row: Row) => asText(row.id);

const toolButton =
  'inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] border border-line bg-page px-3 text-sm text-fg hover:bg-hover disabled:opacity-50';

const RIGHT_ALIGNED = new Set(['money', 'currency']);

/**
 * The shared record table: statistics, search, date filter, sorting, paging, column choice,
 * export, import, selection and bulk delete over rows handed in by the screen (local-store or
 * server records alike). Controls appear only for the actions given.
 */
export function RecordTable({
  title,
  singular,
  columns,
  rows,
  loading = false,
  searchKeys,
  createdKey = 'created_at',
  updatedKey = 'updated_at',
  newLabel,
  onNew,
  onEdit,
  onDelete,
  onBulkDelete,
  onImport,
  importing = false,
  onRowClick,
  rowNotes,
  emptyText,
}: RecordTableProps) {
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<{ key: string; direction: SortDirection }>({
    key: createdKey,
    direction: 'desc',
  });
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const [dateFilter, setDateFilter] = useState<DateFilter | null>(null);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(20);
  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const [columnsOpen, setColumnsOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);

  // Typing, sorting and fresh re-reads draw at once; the rows follow as soon as the thread is
  // free, so a list of thousands never holds up a key press.
  const deferredSearch = useDeferredValue(search);
  const deferredSort = useDeferredValue(sort);
  const deferredRows = useDeferredValue(rows ?? NO_ROWS);

  const index = useMemo(() => rowIndexOf(deferredRows), [deferredRows]);
  const stats = useMemo(
    () => tableStats(index, createdKey, updatedKey),
    [index, createdKey, updatedKey],
  );
  const order = useMemo(
    () => index.order(deferredSort.key, deferredSort.direction),
    [index, deferredSort],
  );
  const filtered = useMemo(
    () =>
      filterOrdered(index, order, { search: deferredSearch, searchKeys, createdKey, dateFilter }),
    [index, order, deferredSearch, searchKeys, createdKey, dateFilter],
  );
  const shownColumns = useMemo(() => columns.filter((c) => !hidden.has(c.key)), [columns, hidden]);

  const view = pageWindow(filtered.length, page, pageSize);
  const pageRows = useMemo(
    () => filtered.slice(view.start, view.end),
    [filtered, view.start, view.end],
  );

  const selectable = !!onBulkDelete;
  const hasActions = !!onEdit || !!onDelete;
  const allPageSelected = pageRows.length > 0 && pageRows.every((r) => selected.has(rowId(r)));

  // Row handlers read the latest props through a ref, so memoised rows stay memoised.
  const handlers = useRef({ onEdit, onDelete, onRowClick });
  handlers.current = { onEdit, onDelete, onRowClick };
  const toggleRow = useCallback((id: string) => {
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);
  const rowAction = useCallback((action: 'edit' | 'delete' | 'click', row: Row) => {
    const h = handlers.current;
    if (action === 'edit') h.onEdit?.(row);
    else if (action === 'delete') h.onDelete?.(row);
    else h.onRowClick?.(row);
  }, []);

  const togglePage = () => {
    setSelected((s) => {
      const next = new Set(s);
      if (allPageSelected) for (const r of pageRows) next.delete(rowId(r));
      else for (const r of pageRows) next.add(rowId(r));
      return next;
    });
  };

  const bulkDelete = async () => {
    const rowsToDelete = filtered.filter((r) => selected.has(rowId(r)));
    try {
      await onBulkDelete?.(rowsToDelete);
    } finally {
      setSelected(new Set());
    }
  };

  const exportAs = (kind: 'csv' | 'json') => {
    setExportOpen(false);
    const text = kind === 'csv' ? toCsv(filtered, shownColumns) : toJson(filtered);
    const type = kind === 'csv' ? 'text/csv;charset=utf-8' : 'application/json';
    const label = kind === 'csv' ? 'Export as CSV' : 'Export as JSON';
    saveFile(label, exportFileName(title, kind), new TextEncoder().encode(text), type).catch(
      () => undefined,
    );
  };

  const fileInput = useRef<HTMLInputElement>(null);
  const importFile = (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Cleared at once, so the same file can be picked again.
    input.value = '';
    if (file) onImport?.(file);
  };

  const sortBy = (column: Column) => {
    if (column.sortable === false) return;
    setSort((s) =>
      s.key === column.key
        ? { key: s.key, direction: s.direction === 'asc' ? 'desc' : 'asc' }
        : { key: column.key, direction: 'asc' },
    );
  };

  const colSpan = shownColumns.length + (selectable ? 1 : 0) + (hasActions ? 1 : 0);
  const busy =
    (rows ?? NO_ROWS) !== deferredRows || search !== deferredSearch || sort !== deferredSort;

  return (
    <div className="space-y-4">
      <StatCards title={title} stats={stats} />

      <div className="flex flex-wrap items-center gap-2">
        <label className="relative min-w-[12rem] flex-1">
          <Search
            aria-hidden="true"
            className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted"
          />
          <input
            type="search"
            aria-label="Search"
            placeholder="Search…"
            value={search}
            onChange={(e) => {
              setSearch(e.target.value);
              setPage(1);
            }}
            className="h-9 w-full rounded-[var(--radius)] border border-line bg-page pr-3 pl-9 text-sm text-fg outline-none focus:border-accent"
          />
        </label>
        <DateFilterMenu
          filter={dateFilter}
          onChange={(f) => {
            setDateFilter(f);
            setPage(1);
          }}
        />
        <div className="relative">
          <button
            type="button"
            className={toolButton}
            aria-expanded={columnsOpen}
            onClick={() => setColumnsOpen((o) => !o)}
          >
            <Columns3 aria-hidden="true" className="size-4" />
            Columns
          </button>
          {columnsOpen && (
            <Menu label="Columns">
              {columns.map((c) => (
                <label
                  key={c.key}
                  className="flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm hover:bg-hover"
                >
                  <input
                    type="checkbox"
                    checked={!hidden.has(c.key)}
                    onChange={() =>
                      setHidden((h) => {
                        const next = new Set(h);
                        if (next.has(c.key)) next.delete(c.key);
                        else next.add(c.key);
                        return next;
                      })
                    }
                  />
                  {c.label}
                </label>
              ))}
            </Menu>
          )}
        </div>
        {onImport && (
          <>
            <button
              type="button"
              className={toolButton}
              disabled={importing}
              onClick={() => fileInput.current?.click()}
            >
              <Upload aria-hidden="true" className="size-4" />
              Import
            </button>
            <input
              ref={fileInput}
              type="file"
              accept=".csv,text/csv"
              className="hidden"
              data-testid="import-file"
              onChange={importFile}
            />
          </>
        )}
        <div className="relative">
          <button
            type="button"
            className={toolButton}
            aria-expanded={exportOpen}
            onClick={() => setExportOpen((o) => !o)}
          >
            <Download aria-hidden="true" className="size-4" />
            Export
          </button>
          {exportOpen && (
            <Menu label="Export" align="right">
              <MenuButton onClick={() => exportAs('csv')}>Export as CSV</MenuButton>
              <MenuButton onClick={() => exportAs('json')}>Export as JSON</MenuButton>
            </Menu>
          )}
        </div>
        {onNew && (
          <button
            type="button"
            onClick={onNew}
            className="inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] bg-accent px-3 text-sm font-medium text-on-accent hover:bg-accent-hover"
          >
            <Plus aria-hidden="true" className="size-4" />
            {newLabel ?? `New ${singular}`}
          </button>
        )}
      </div>

      {selectable && selected.size > 0 && (
        <div
          role="region"
          aria-label="Selection"
          className="flex items-center gap-3 rounded-[var(--radius)] border border-accent/30 bg-accent/8 px-4 py-2 text-sm"
        >
          <span className="font-medium">{selected.size} selected</span>
          <button
            type="button"
            onClick={() => setSelected(new Set())}
            className="text-fg-2 hover:text-fg hover:underline"
          >
            Clear
          </button>
          <button
            type="button"
            onClick={() => void bulkDelete()}
            className="ml-auto inline-flex items-center gap-1.5 rounded-[var(--radius)] bg-danger px-3 py-1.5 font-medium text-white hover:bg-danger/90"
          >
            <Trash2 aria-hidden="true" className="size-4" />
            Delete {selected.size}
          </button>
        </div>
      )}

      {/* `relative`: positioned cells' contents scroll with the table instead of widening the page. */}
      <div className="relative overflow-x-auto rounded-[var(--radius)] border border-line bg-surface">
        <table className="w-full text-sm" aria-label={title} aria-busy={busy || loading}>
          <thead className="border-b border-line bg-surface-2 text-left text-xs text-fg-2">
            <tr>
              {selectable && (
                <th className="w-10 px-3 py-2.5">
                  <input
                    type="checkbox"
                    aria-label="Select all"
                    checked={allPageSelected}
                    onChange={togglePage}
                  />
                </th>
              )}
              {shownColumns.map((c) => {
                const active = sort.key === c.key;
                const sortable = c.sortable !== false;
                return (
                  <th
                    key={c.key}
                    scope="col"
                    aria-sort={
                      active ? (sort.direction === 'asc' ? 'ascending' : 'descending') : undefined
                    }
                    className={`px-3 py-2.5 font-medium whitespace-nowrap ${
                      RIGHT_ALIGNED.has(c.format) ? 'text-right' : ''
                    }`}
                  >
                    {sortable ? (
                      <button
                        type="button"
                        onClick={() => sortBy(c)}
                        className="inline-flex items-center gap-1 hover:text-fg"
                      >
                        {c.label}
                        {active &&
                          (sort.direction === 'asc' ? (
                            <ArrowUp aria-hidden="true" className="size-3.5" />
                          ) : (
                            <ArrowDown aria-hidden="true" className="size-3.5" />
                          ))}
                      </button>
                    ) : (
                      c.label
                    )}
                  </th>
                );
              })}
              {hasActions && (
                <th className="w-20 px-3 py-2.5">
                  <span className="sr-only">Actions</span>
                </th>
              )}
            </tr>
          </thead>
          <tbody>
            {loading ? (
              <tr>
                <td colSpan={colSpan} className="px-3 py-8 text-center text-fg-2">
                  Loading…
                </td>
              </tr>
            ) : pageRows.length === 0 ? (
              <tr>
                <td colSpan={colSpan} className="px-3 py-12 text-center text-fg-2">
                  <Inbox aria-hidden="true" className="mx-auto mb-2 size-8 text-muted" />
                  {emptyText ?? 'No records found.'}
                </td>
              </tr>
            ) : (
              pageRows.map((row) => {
                const id = rowId(row);
                return (
                  <TableRow
                    key={id}
                    id={id}
                    row={row}
                    columns={shownColumns}
                    selectable={selectable}
                    selected={selected.has(id)}
                    canEdit={!!onEdit}
                    canDelete={!!onDelete}
                    clickable={!!onRowClick}
                    onToggle={toggleRow}
                    onAction={rowAction}
                    note={rowNotes?.get(id)}
                    colSpan={colSpan}
                  />
                );
              })
            )}
          </tbody>
        </table>
      </div>

      {!loading && filtered.length > 0 && (
        <div className="flex flex-wrap items-center justify-between gap-3 text-sm text-fg-2">
          <span>
            Showing {view.start + 1}–{view.end} of {filtered.length}
          </span>
          <div className="flex items-center gap-2">
            <select
              aria-label="Rows per page"
              value={pageSize}
              onChange={(e) => {
                setPageSize(Number(e.target.value));
                setPage(1);
              }}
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
              onClick={() => setPage(view.page - 1)}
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
              onClick={() => setPage(view.page + 1)}
              className="inline-flex size-8 items-center justify-center rounded-[var(--radius)] border border-line hover:bg-hover disabled:opacity-40"
            >
              <ChevronRight aria-hidden="true" className="size-4" />
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

interface TableRowProps {
  id: string;
  row: Row;
  columns: readonly Column[];
  selectable: boolean;
  selected: boolean;
  canEdit: boolean;
  canDelete: boolean;
  clickable: boolean;
  onToggle: (id: string) => void;
  onAction: (action: 'edit' | 'delete' | 'click', row: Row) => void;
  note?: ReactNode;
  colSpan: number;
}

const TableRow = memo(function TableRow({
  id,
  row,
  columns,
  selectable,
  selected,
  canEdit,
  canDelete,
  clickable,
  onToggle,
  onAction,
  note,
  colSpan,
}: TableRowProps) {
  const line = (
    <tr
      data-selected={selected || undefined}
      tabIndex={clickable ? 0 : undefined}
      onClick={clickable ? () => onAction('click', row) : undefined}
      onKeyDown={
        clickable
          ? (e) => {
              if (e.key === 'Enter' && e.target === e.currentTarget) onAction('click', row);
            }
          : undefined
      }
      className={`border-b border-line-subtle last:border-b-0 ${
        selected ? 'bg-accent/8' : 'hover:bg-hover/50'
      } ${clickable ? 'cursor-pointer' : ''} ${note ? 'border-b-0' : ''}`}
    >
      {selectable && (
        <td className="w-10 px-3 py-2" onClick={(e) => e.stopPropagation()}>
          <input
            type="checkbox"
            aria-label="Select row"
            checked={selected}
            onChange={() => onToggle(id)}
          />
        </td>
      )}
      {columns.map((c) => (
        <td
          key={c.key}
          className={`max-w-[20rem] truncate px-3 py-2 text-fg ${
            RIGHT_ALIGNED.has(c.format) ? 'text-right' : ''
          }`}
        >
          <CellView value={row[c.key]} format={c.format} />
        </td>
      ))}
      {(canEdit || canDelete) && (
        <td className="px-3 py-1.5 text-right whitespace-nowrap">
          {canEdit && (
            <button
              type="button"
              title="Edit"
              aria-label="Edit"
              onClick={(e) => {
                e.stopPropagation();
                onAction('edit', row);
              }}
              className="inline-flex size-8 items-center justify-center rounded-[var(--radius)] text-fg-2 hover:bg-hover hover:text-fg"
            >
              <Pencil aria-hidden="true" className="size-4" />
            </button>
          )}
          {canDelete && (
            <button
              type="button"
              title="Delete"
              aria-label="Delete"
              onClick={(e) => {
                e.stopPropagation();
                onAction('delete', row);
              }}
              className="inline-flex size-8 items-center justify-center rounded-[var(--radius)] text-fg-2 hover:bg-danger/10 hover:text-danger"
            >
              <Trash2 aria-hidden="true" className="size-4" />
            </button>
          )}
        </td>
      )}
    </tr>
  );
  if (!note) return line;
  return (
    <>
      {line}
      <tr className="border-b border-line-subtle last:border-b-0">
        <td colSpan={colSpan} className="px-3 pb-2">
          {note}
        </td>
      </tr>
    </>
  );
});

const StatCards = memo(function StatCards({ title, stats }: { title: string; stats: TableStats }) {
  const cards: [string, number][] = [
    [`Total ${title}`, stats.total],
    ['This week', stats.thisWeek],
    ['This month', stats.thisMonth],
    ['Updated recently', stats.updatedRecently],
  ];
  return (
    <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
      {cards.map(([label, value]) => (
        <div key={label} className="rounded-[var(--radius)] border border-line bg-surface p-4">
          <div className="text-xs font-medium text-muted">{label}</div>
          <div className="mt-1 text-2xl font-semibold text-fg tabular">{formatNumber(value)}</div>
        </div>
      ))}
    </div>
  );
});

function Menu({
  label,
  align = 'left',
  children,
}: {
  label: string;
  align?: 'left' | 'right';
  children: ReactNode;
}) {
  return (
    <div
      role="group"
      aria-label={label}
      className={`absolute top-full z-30 mt-1 min-w-[12rem] rounded-[var(--radius)] border border-line bg-raised p-1 text-fg shadow-xl ${
        align === 'right' ? 'right-0' : 'left-0'
      }`}
    >
      {children}
    </div>
  );
}

function MenuButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="block w-full rounded px-2 py-1.5 text-left text-sm hover:bg-hover"
    >
      {children}
    </button>
  );
}

function DateFilterMenu({
  filter,
  onChange,
}: {
  filter: DateFilter | null;
  onChange: (filter: DateFilter | null) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  const from = filter?.kind === 'custom' ? (filter.from ?? '') : '';
  const to = filter?.kind === 'custom' ? (filter.to ?? '') : '';
  const setCustom = (nextFrom: string, nextTo: string) =>
    onChange(nextFrom === '' && nextTo === '' ? null : customFilter(nextFrom, nextTo));

  return (
    <div ref={box} className="relative">
      <div className={`${toolButton} gap-0 px-0`}>
        <button
          type="button"
          aria-expanded={open}
          aria-haspopup="true"
          onClick={() => setOpen((o) => !o)}
          className="inline-flex h-full items-center gap-1.5 px-3"
        >
          <CalendarDays aria-hidden="true" className="size-4" />
          {filterLabel(filter)}
        </button>
        {filter && (
          <button
            type="button"
            aria-label="Clear date filter"
            title="Clear date filter"
            onClick={() => onChange(null)}
            className="mr-2 inline-flex size-5 items-center justify-center rounded-full text-fg-2 hover:bg-surface-2 hover:text-fg"
          >
            <X aria-hidden="true" className="size-3" />
          </button>
        )}
      </div>
      {open && (
        <Menu label="Date filter">
          <div className="px-2 pt-1 pb-1 text-xs font-medium text-muted">Quick ranges</div>
          {DATE_PRESETS.map((p) => (
            <MenuButton
              key={p.id}
              onClick={() => {
                onChange(presetFilter(p.id));
                setOpen(false);
              }}
            >
              {p.label}
            </MenuButton>
          ))}
          <div className="mt-1 border-t border-line px-2 pt-2 pb-1 text-xs font-medium text-muted">
            Custom
          </div>
          <div className="flex items-center gap-1 px-2 pb-2">
            <input
              type="date"
              aria-label="From"
              value={from}
              onChange={(e) => setCustom(e.target.value, to)}
              className="h-8 rounded-[var(--radius)] border border-line bg-page px-2 text-sm"
            />
            <span aria-hidden="true">–</span>
            <input
              type="date"
              aria-label="To"
              value={to}
              onChange={(e) => setCustom(from, e.target.value)}
              className="h-8 rounded-[var(--radius)] border border-line bg-page px-2 text-sm"
            />
          </div>
        </Menu>
      )}
    </div>
  );
}

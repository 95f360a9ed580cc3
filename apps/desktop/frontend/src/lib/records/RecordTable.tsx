import { Trash2 } from 'lucide-react';
import {
  memo,
  useCallback,
  useDeferredValue,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from 'react';
import { saveFile } from '../bridge';
import { formatNumber } from '../format/locale';
import { exportFileName, toCsv, toJson } from './csv';
import { Pager } from './Pager';
import { RecordGrid, rowId } from './RecordGrid';
import { RecordToolbar } from './RecordToolbar';
import {
  filterOrdered,
  pageWindow,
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

/**
 * The shared record table: statistics, search, date filter, sorting, paging, column choice,
 * export, import, selection and bulk delete over rows handed in by the screen (local-store or
 * server records alike). Controls appear only for the actions given. This holds the table's
 * state; the toolbar, the grid and the pager draw it.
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
    const text = kind === 'csv' ? toCsv(filtered, shownColumns) : toJson(filtered);
    const type = kind === 'csv' ? 'text/csv;charset=utf-8' : 'application/json';
    const label = kind === 'csv' ? 'Export as CSV' : 'Export as JSON';
    saveFile(label, exportFileName(title, kind), new TextEncoder().encode(text), type).catch(
      () => undefined,
    );
  };

  const sortBy = (column: Column) => {
    if (column.sortable === false) return;
    setSort((s) =>
      s.key === column.key
        ? { key: s.key, direction: s.direction === 'asc' ? 'desc' : 'asc' }
        : { key: column.key, direction: 'asc' },
    );
  };

  const busy =
    (rows ?? NO_ROWS) !== deferredRows || search !== deferredSearch || sort !== deferredSort;

  return (
    <div className="space-y-4">
      <StatCards title={title} stats={stats} />

      <RecordToolbar
        search={search}
        onSearch={(text) => {
          setSearch(text);
          setPage(1);
        }}
        dateFilter={dateFilter}
        onDateFilter={(f) => {
          setDateFilter(f);
          setPage(1);
        }}
        columns={columns}
        hidden={hidden}
        onToggleColumn={(key) =>
          setHidden((h) => {
            const next = new Set(h);
            if (next.has(key)) next.delete(key);
            else next.add(key);
            return next;
          })
        }
        onExport={exportAs}
        onImport={onImport}
        importing={importing}
        newLabel={newLabel ?? `New ${singular}`}
        onNew={onNew}
      />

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

      <RecordGrid
        title={title}
        columns={shownColumns}
        rows={pageRows}
        loading={loading}
        busy={busy}
        sort={sort}
        onSort={sortBy}
        selectable={selectable}
        selected={selected}
        allSelected={allPageSelected}
        onToggleAll={togglePage}
        onToggleRow={toggleRow}
        canEdit={!!onEdit}
        canDelete={!!onDelete}
        clickable={!!onRowClick}
        onAction={rowAction}
        rowNotes={rowNotes}
        emptyText={emptyText}
      />

      {!loading && filtered.length > 0 && (
        <Pager
          view={view}
          total={filtered.length}
          pageSize={pageSize}
          onPageSize={(size) => {
            setPageSize(size);
            setPage(1);
          }}
          onPage={setPage}
        />
      )}
    </div>
  );
}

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

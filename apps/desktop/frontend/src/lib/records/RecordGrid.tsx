// The record table's grid: sortable column heads, select-all, and the rows of one page.
import { ArrowDown, ArrowUp, Inbox, Pencil, Trash2 } from 'lucide-react';
import { memo, type ReactNode } from 'react';
import { CellView } from './Cell';
import { asText } from './labels';
import type { SortDirection } from './tableLogic';
import type { Column, Row } from './types';

const RIGHT_ALIGNED = new Set(['money', 'currency']);

export const rowId = (row: Row) => asText(row.id);

export interface RecordGridProps {
  title: string;
  columns: readonly Column[];
  rows: readonly Row[];
  loading: boolean;
  busy: boolean;
  sort: { key: string; direction: SortDirection };
  onSort: (column: Column) => void;
  selectable: boolean;
  selected: ReadonlySet<string>;
  allSelected: boolean;
  onToggleAll: () => void;
  onToggleRow: (id: string) => void;
  canEdit: boolean;
  canDelete: boolean;
  clickable: boolean;
  onAction: (action: 'edit' | 'delete' | 'click', row: Row) => void;
  rowNotes?: ReadonlyMap<string, ReactNode>;
  emptyText?: ReactNode;
}

export function RecordGrid({
  title,
  columns,
  rows,
  loading,
  busy,
  sort,
  onSort,
  selectable,
  selected,
  allSelected,
  onToggleAll,
  onToggleRow,
  canEdit,
  canDelete,
  clickable,
  onAction,
  rowNotes,
  emptyText,
}: RecordGridProps) {
  const hasActions = canEdit || canDelete;
  const colSpan = columns.length + (selectable ? 1 : 0) + (hasActions ? 1 : 0);
  // `relative`: positioned cells' contents scroll with the table instead of widening the page.
  return (
    <div className="relative overflow-x-auto rounded-[var(--radius)] border border-line bg-surface">
      <table className="w-full text-sm" aria-label={title} aria-busy={busy || loading}>
        <thead className="border-b border-line bg-surface-2 text-left text-xs text-fg-2">
          <tr>
            {selectable && (
              <th className="w-10 px-3 py-2.5">
                <input
                  type="checkbox"
                  aria-label="Select all"
                  checked={allSelected}
                  onChange={onToggleAll}
                />
              </th>
            )}
            {columns.map((c) => {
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
                      onClick={() => onSort(c)}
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
          ) : rows.length === 0 ? (
            <tr>
              <td colSpan={colSpan} className="px-3 py-12 text-center text-fg-2">
                <Inbox aria-hidden="true" className="mx-auto mb-2 size-8 text-muted" />
                {emptyText ?? 'No records found.'}
              </td>
            </tr>
          ) : (
            rows.map((row) => {
              const id = rowId(row);
              return (
                <TableRow
                  key={id}
                  id={id}
                  row={row}
                  columns={columns}
                  selectable={selectable}
                  selected={selected.has(id)}
                  canEdit={canEdit}
                  canDelete={canDelete}
                  clickable={clickable}
                  onToggle={onToggleRow}
                  onAction={onAction}
                  note={rowNotes?.get(id)}
                  colSpan={colSpan}
                />
              );
            })
          )}
        </tbody>
      </table>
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

// The record table's toolbar: search, date filter, column choice, import, export and "New".
import { CalendarDays, Columns3, Download, Plus, Search, Upload, X } from 'lucide-react';
import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from 'react';
import {
  customFilter,
  DATE_PRESETS,
  filterLabel,
  presetFilter,
  type DateFilter,
} from './tableLogic';
import type { Column } from './types';

const toolButton =
  'inline-flex h-9 items-center gap-1.5 rounded-[var(--radius)] border border-line bg-page px-3 text-sm text-fg hover:bg-hover disabled:opacity-50';

export interface RecordToolbarProps {
  search: string;
  onSearch: (text: string) => void;
  dateFilter: DateFilter | null;
  onDateFilter: (filter: DateFilter | null) => void;
  columns: readonly Column[];
  hidden: ReadonlySet<string>;
  onToggleColumn: (key: string) => void;
  onExport: (kind: 'csv' | 'json') => void;
  /** Receives the CSV file the user picked. */
  onImport?: (file: File) => void;
  importing: boolean;
  newLabel: string;
  onNew?: () => void;
}

export function RecordToolbar({
  search,
  onSearch,
  dateFilter,
  onDateFilter,
  columns,
  hidden,
  onToggleColumn,
  onExport,
  onImport,
  importing,
  newLabel,
  onNew,
}: RecordToolbarProps) {
  const [columnsOpen, setColumnsOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const importFile = (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Cleared at once, so the same file can be picked again.
    input.value = '';
    if (file) onImport?.(file);
  };
  const exportAs = (kind: 'csv' | 'json') => {
    setExportOpen(false);
    onExport(kind);
  };

  return (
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
          onChange={(e) => onSearch(e.target.value)}
          className="h-9 w-full rounded-[var(--radius)] border border-line bg-page pr-3 pl-9 text-sm text-fg outline-none focus:border-accent"
        />
      </label>
      <DateFilterMenu filter={dateFilter} onChange={onDateFilter} />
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
                  onChange={() => onToggleColumn(c.key)}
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
          {newLabel}
        </button>
      )}
    </div>
  );
}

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

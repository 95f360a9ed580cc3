// What the record table computes: date filters, statistics, filtering, sorting and paging.
// Work that depends only on the rows (times, sort orders, lower-cased search texts) is done once
// per rows array and kept in a RowIndex, so typing in the search box only runs a scan.
import { asText } from './labels';
import { isMoney } from './cells';
import type { Row } from './types';

export const DAY_MS = 86_400_000;

export type SortDirection = 'asc' | 'desc';

export type DatePreset = 'today' | 'last7' | 'last30' | 'month';

export const DATE_PRESETS: { id: DatePreset; label: string }[] = [
  { id: 'today', label: 'Today' },
  { id: 'last7', label: 'Last 7 days' },
  { id: 'last30', label: 'Last 30 days' },
  { id: 'month', label: 'This month' },
];

export interface DateFilter {
  kind: DatePreset | 'custom';
  /** Rows created before this instant (ms) are dropped; null: no lower bound. */
  start: number | null;
  /** Rows created at or after this instant are dropped; null: no upper bound. */
  end: number | null;
  /** The custom range's From and To inputs (YYYY-MM-DD or ""). */
  from?: string;
  to?: string;
}

export function presetFilter(preset: DatePreset, now: Date = new Date()): DateFilter {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  switch (preset) {
    case 'today':
      return { kind: preset, start: midnight, end: null };
    case 'last7':
      return { kind: preset, start: now.getTime() - 7 * DAY_MS, end: null };
    case 'last30':
      return { kind: preset, start: now.getTime() - 30 * DAY_MS, end: null };
    case 'month':
      return {
        kind: preset,
        start: new Date(now.getFullYear(), now.getMonth(), 1).getTime(),
        end: null,
      };
  }
}

/** A custom range: From read as an instant (a bare date is midnight UTC); To's day included. */
export function customFilter(from: string, to: string): DateFilter {
  const start = from === '' ? null : Date.parse(from);
  const end = to === '' ? null : Date.parse(to) + DAY_MS;
  return {
    kind: 'custom',
    start: start !== null && Number.isFinite(start) ? start : null,
    end: end !== null && Number.isFinite(end) ? end : null,
    from,
    to,
  };
}

export function filterLabel(filter: DateFilter | null): string {
  if (!filter) return 'Date';
  if (filter.kind === 'custom') return 'Custom';
  return DATE_PRESETS.find((p) => p.id === filter.kind)?.label ?? 'Date';
}

/** A row's time field as milliseconds, or NaN when it cannot be read. */
export function instantOf(value: unknown): number {
  if (value instanceof Date) return value.getTime();
  if (typeof value === 'number') return Number.isFinite(value) ? value : NaN;
  if (typeof value === 'string' && value !== '') return Date.parse(value);
  return NaN;
}

const KIND_TEXT = 0;
const KIND_NUMBER = 1;
const KIND_MONEY = 2;

let collator: Intl.Collator | null = null;
function textCompare(a: string, b: string): number {
  if (a === b) return 0;
  collator ??= new Intl.Collator();
  return collator.compare(a, b);
}

const indexes = new WeakMap<readonly Row[], RowIndex>();

/** The index of a rows array, shared by every table showing that array (a revisit included). */
export function rowIndexOf(rows: readonly Row[]): RowIndex {
  let index = indexes.get(rows);
  if (!index) {
    index = new RowIndex(rows);
    indexes.set(rows, index);
  }
  return index;
}

/** Per-rows work, computed on first use and kept for as long as the rows array lives. */
export class RowIndex {
  private readonly times = new Map<string, Float64Array>();
  private readonly orders = new Map<string, Int32Array>();
  private readonly lowered = new Map<string, string[]>();

  constructor(readonly rows: readonly Row[]) {}

  /** Milliseconds of a time field per row (NaN where unreadable). */
  timesOf(key: string): Float64Array {
    let t = this.times.get(key);
    if (!t) {
      t = new Float64Array(this.rows.length);
      for (let i = 0; i < this.rows.length; i++) t[i] = instantOf(this.rows[i][key]);
      this.times.set(key, t);
    }
    return t;
  }

  /** Lower-cased text of a field per row, for searching. */
  lowerTextOf(key: string): string[] {
    let l = this.lowered.get(key);
    if (!l) {
      l = this.rows.map((row) => asText(row[key]).toLowerCase());
      this.lowered.set(key, l);
    }
    return l;
  }

  /**
   * Row positions in a stable sort on the key: numbers numerically, Money by amount, everything
   * else as locale-aware text. Descending negates the comparison (ties keep their order).
   */
  order(key: string, direction: SortDirection): Int32Array {
    const cacheKey = `${direction}\u0000${key}`;
    let order = this.orders.get(cacheKey);
    if (order) return order;
    const n = this.rows.length;
    const kinds = new Uint8Array(n);
    const numbers = new Float64Array(n);
    const texts: string[] = new Array(n);
    for (let i = 0; i < n; i++) {
      const v = this.rows[i][key];
      if (typeof v === 'number') {
        kinds[i] = KIND_NUMBER;
        numbers[i] = v;
      } else if (isMoney(v)) {
        kinds[i] = KIND_MONEY;
        numbers[i] = Number(v.amount);
      }
      texts[i] = asText(v);
    }
    const sign = direction === 'asc' ? 1 : -1;
    const positions = Array.from({ length: n }, (_, i) => i);
    positions.sort((a, b) => {
      const ka = kinds[a];
      const c =
        ka !== KIND_TEXT && ka === kinds[b]
          ? numbers[a] - numbers[b]
          : textCompare(texts[a], texts[b]);
      return sign * c;
    });
    order = Int32Array.from(positions);
    this.orders.set(cacheKey, order);
    return order;
  }
}

export interface FilterSpec {
  search: string;
  searchKeys: readonly string[];
  createdKey: string;
  dateFilter: DateFilter | null;
}

/** The rows that pass the search and the date filter, in the given order. */
export function filterOrdered(index: RowIndex, order: Int32Array, spec: FilterSpec): Row[] {
  const query = spec.search.trim().toLowerCase();
  const texts = query === '' ? [] : spec.searchKeys.map((k) => index.lowerTextOf(k));
  const { dateFilter } = spec;
  const bounded = !!dateFilter && (dateFilter.start !== null || dateFilter.end !== null);
  const created = bounded ? index.timesOf(spec.createdKey) : null;
  const start = dateFilter?.start ?? null;
  const end = dateFilter?.end ?? null;
  const out: Row[] = [];
  for (let p = 0; p < order.length; p++) {
    const i = order[p];
    if (query !== '') {
      let hit = false;
      for (let k = 0; k < texts.length && !hit; k++) hit = texts[k][i].includes(query);
      if (!hit) continue;
    }
    if (created) {
      const t = created[i];
      if (Number.isNaN(t)) continue;
      if (start !== null && t < start) continue;
      if (end !== null && t >= end) continue;
    }
    out.push(index.rows[i]);
  }
  return out;
}

export interface TableStats {
  total: number;
  thisWeek: number;
  thisMonth: number;
  updatedRecently: number;
}

/** Counts over every row, whatever the filters show. Times in the future count as recent. */
export function tableStats(
  index: RowIndex,
  createdKey: string,
  updatedKey: string,
  now: number = Date.now(),
): TableStats {
  const created = index.timesOf(createdKey);
  const updated = index.timesOf(updatedKey);
  const week = now - 7 * DAY_MS;
  const month = now - 30 * DAY_MS;
  let thisWeek = 0;
  let thisMonth = 0;
  let updatedRecently = 0;
  for (let i = 0; i < created.length; i++) {
    if (created[i] >= week) thisWeek++;
    if (created[i] >= month) thisMonth++;
    if (updated[i] >= week) updatedRecently++;
  }
  return { total: index.rows.length, thisWeek, thisMonth, updatedRecently };
}

export const PAGE_SIZES = [10, 20, 50, 100] as const;

export interface PageWindow {
  page: number;
  pageCount: number;
  /** Index of the first row shown and one past the last. */
  start: number;
  end: number;
}

export function pageWindow(count: number, page: number, size: number): PageWindow {
  const pageCount = Math.max(1, Math.ceil(count / size));
  const shown = Math.min(Math.max(1, page), pageCount);
  const start = (shown - 1) * size;
  return { page: shown, pageCount, start, end: Math.min(start + size, count) };
}

// Display labels of records and the label columns derived from link fields.
import type { FieldDef, LinkField, Row } from './types';

/** A value as text: absent gives "", an object its JSON text. */
export function asText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value) ?? '';
    } catch {
      return String(value);
    }
  }
  return String(value);
}

const present = (value: unknown) => value !== null && value !== undefined;

/**
 * The text a record is named by in selects and label columns: its name, else its title, else
 * first and last name, else its email, else its id. A present but empty name gives "".
 */
export function displayLabel(record: Row | null | undefined): string {
  if (!record) return '';
  if (present(record.name)) return asText(record.name);
  if (present(record.title)) return asText(record.title);
  const person = [asText(record.first_name), asText(record.last_name)]
    .filter((part) => part !== '')
    .join(' ');
  if (person !== '') return person;
  const email = asText(record.email);
  if (email !== '') return email;
  return asText(record.id);
}

/** `parent_id` → `parent_label`; a key without the `_id` ending just gains `_label`. */
export function labelKeyFor(linkKey: string): string {
  return linkKey.endsWith('_id') ? `${linkKey.slice(0, -3)}_label` : `${linkKey}_label`;
}

export function linkFields(fields: readonly FieldDef[]): LinkField[] {
  return fields.filter((f): f is LinkField => f.kind === 'link');
}

/** Id (as text) → display label, for one linked resource's list. */
export function labelMap(records: readonly Row[] | null | undefined): Map<string, string> {
  const map = new Map<string, string>();
  for (const record of records ?? []) map.set(asText(record.id), displayLabel(record));
  return map;
}

export interface LabelSource {
  /** The link field on the row (`parent_id`). */
  key: string;
  /** Id → label of the linked resource. */
  labels: Map<string, string>;
}

interface Derived {
  sources: readonly LabelSource[];
  row: Row;
}

// Derived rows are kept per source row, so a re-read that leaves a record untouched (the query
// cache keeps its object) also keeps the derived row, and the table does not redraw it.
const derivedCache = new WeakMap<Row, Derived>();

export function sameSources(a: readonly LabelSource[], b: readonly LabelSource[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i].key !== b[i].key || a[i].labels !== b[i].labels) return false;
  }
  return true;
}

/**
 * Rows with a `…_label` field per link, holding the linked record's display label (found by
 * comparing ids as text; "" when not found). Without links the rows are returned as they are.
 */
export function withLabels(rows: readonly Row[], sources: readonly LabelSource[]): Row[] {
  if (sources.length === 0) return rows as Row[];
  return rows.map((row) => {
    const cached = derivedCache.get(row);
    if (cached && sameSources(cached.sources, sources)) return cached.row;
    const derived: Row = { ...row };
    for (const { key, labels } of sources) {
      derived[labelKeyFor(key)] = labels.get(asText(row[key])) ?? '';
    }
    derivedCache.set(row, { sources, row: derived });
    return derived;
  });
}

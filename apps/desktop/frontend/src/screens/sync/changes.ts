// How outbox entries are named and shown, and how a conflict's two copies are merged.
import { decodeOutboxData } from '../../lib/bridge';
import type { Tone } from '../../lib/format/status';
import type { JsonObject, OutboxEntry } from '../../lib/types';

/** Never offered in the conflict dialog: the server keeps these. */
export const NEVER_OFFERED = new Set(['id', 'version', 'created_at', 'updated_at', 'deleted_at']);
/** Never listed in a change's details. */
export const NEVER_LISTED = new Set([
  'id',
  '_deleted',
  'version',
  'created_at',
  'updated_at',
  'deleted_at',
]);
export const NAME_CANDIDATES = ['name', 'title', 'sku', 'slug', 'email'];

export type ChangeKind = 'create' | 'update' | 'delete';

export function changeKind(op: string): ChangeKind {
  return op === 'create' || op === 'delete' ? op : 'update';
}

export const CHANGE_BADGES: Record<ChangeKind, { label: string; tone: Tone }> = {
  create: { label: 'Created', tone: 'success' },
  update: { label: 'Updated', tone: 'warning' },
  delete: { label: 'Deleted', tone: 'danger' },
};

export const short = (id: string) => id.slice(0, 8);

export function entryData(entry: OutboxEntry): JsonObject | null {
  return decodeOutboxData(entry.Data);
}

/** The record's own name: the first non-empty text among the name candidates. */
export function recordName(data: JsonObject | null): string | null {
  if (!data) return null;
  for (const key of NAME_CANDIDATES) {
    const value = data[key];
    if (typeof value === 'string' && value !== '') return value;
  }
  return null;
}

/** The record's name, else its id's first 8 characters and "…". */
export function recordDisplayName(entry: OutboxEntry, data: JsonObject | null): string {
  return recordName(data) ?? `${short(entry.EntityID)}…`;
}

function cut(text: string): string {
  return text.length > 60 ? `${text.slice(0, 57)}…` : text;
}

/** One value of a change's details as text. */
export function detailValue(value: unknown): string {
  if (value === null || value === undefined) return '—';
  if (Array.isArray(value)) {
    return `${value.length} item${value.length === 1 ? '' : 's'}`;
  }
  if (typeof value === 'object') {
    const name = (value as { name?: unknown }).name;
    return cut(typeof name === 'string' ? name : 'attached');
  }
  return cut(String(value));
}

/** The decoded data as name and value pairs, without the fields never listed. */
export function detailRows(data: JsonObject | null): [string, string][] {
  if (!data) return [];
  return Object.entries(data)
    .filter(([key]) => !NEVER_LISTED.has(key))
    .map(([key, value]) => [key, detailValue(value)]);
}

// ---- Conflicts

export type Side = 'local' | 'server';

export interface ConflictField {
  name: string;
  local: unknown;
  server: unknown;
  unchanged: boolean;
}

const jsonText = (value: unknown) => (value === undefined ? undefined : JSON.stringify(value));

/** Every member of either copy except the never-offered ones, in text order. */
export function conflictFields(local: JsonObject, server: JsonObject): ConflictField[] {
  const names = new Set([...Object.keys(local), ...Object.keys(server)]);
  return [...names]
    .filter((name) => !NEVER_OFFERED.has(name))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((name) => ({
      name,
      local: local[name],
      server: server[name],
      unchanged: jsonText(local[name]) === jsonText(server[name]),
    }));
}

export function differing(fields: readonly ConflictField[]): ConflictField[] {
  return fields.filter((f) => !f.unchanged);
}

export function stillNeeded(
  fields: readonly ConflictField[],
  choices: Readonly<Record<string, Side>>,
): number {
  return differing(fields).filter((f) => !choices[f.name]).length;
}

export function chooseAll(fields: readonly ConflictField[], side: Side): Record<string, Side> {
  const out: Record<string, Side> = {};
  for (const f of differing(fields)) out[f.name] = side;
  return out;
}

/**
 * The merged record: the server's copy, with each offered field set to the local value when
 * both agree and to the chosen side's value otherwise, and the entry's id.
 */
export function mergeConflict(
  local: JsonObject,
  server: JsonObject,
  fields: readonly ConflictField[],
  choices: Readonly<Record<string, Side>>,
  entityId: string,
): JsonObject {
  const merged: JsonObject = { ...server };
  for (const field of fields) {
    const side = field.unchanged ? 'local' : choices[field.name];
    const source = side === 'local' ? local : server;
    if (Object.prototype.hasOwnProperty.call(source, field.name)) {
      merged[field.name] = source[field.name];
    } else {
      delete merged[field.name];
    }
  }
  merged.id = entityId;
  return merged;
}

/** The footer's text about the choices still to make. */
export function choiceStatusText(fields: readonly ConflictField[], choices: Record<string, Side>) {
  const diff = differing(fields).length;
  if (diff === 0) return 'Nothing differs.';
  const needed = stillNeeded(fields, choices);
  if (needed === 0) return 'Every field has a choice.';
  return `${needed} of ${diff} field${diff === 1 ? '' : 's'} still need a choice.`;
}

/** A chip's text: "(empty)" for nothing, JSON for objects and lists, else the plain text. */
export function chipText(value: unknown): string {
  if (value === null || value === undefined) return '(empty)';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

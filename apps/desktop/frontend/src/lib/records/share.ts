// Keeps unchanged records of a re-read list as the same objects. Records are matched by id, not
// by position, so one changed record moving to the top of the list ("most recently changed
// first") leaves every other record's object, and whatever was derived from it, in place.

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    if (a.length !== bb.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], bb[i])) return false;
    return true;
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (const k of ka) {
    if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
    if (!sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]))
      return false;
  }
  return true;
}

type Rec = Record<string, unknown>;

/**
 * The next list with each record that equals its previous copy (same id, same content) replaced
 * by that copy; the previous list itself when nothing changed at all.
 */
export function shareRecordList(previous: unknown, next: unknown): unknown {
  if (!Array.isArray(previous) || !Array.isArray(next)) return next;
  const before = new Map<unknown, Rec>();
  for (const r of previous as Rec[]) if (r && typeof r === 'object') before.set(r.id, r);
  let unchanged = previous.length === next.length;
  const out = (next as Rec[]).map((record, i) => {
    const old = record && typeof record === 'object' ? before.get(record.id) : undefined;
    if (old !== undefined && sameValue(old, record)) {
      if (previous[i] !== old) unchanged = false;
      return old;
    }
    unchanged = false;
    return record;
  });
  return unchanged ? previous : out;
}

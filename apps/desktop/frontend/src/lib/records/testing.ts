// An in-memory stand-in for the local store's record operations, for tests of screens built on
// the record framework:
//
//   const store = vi.hoisted(() => ({ current: null as FakeLocalStore | null }));
//   vi.mock('../../lib/bridge', async (original) => ({
//     ...(await original()), ...bridgeOverrides(() => store.current!),
//   }));
//   beforeEach(() => { store.current = new FakeLocalStore({ contacts: [...] }); });
import type { Row } from './types';

let counter = 0;

export class FakeLocalStore {
  readonly tables = new Map<string, Row[]>();
  readonly calls: [method: string, ...args: unknown[]][] = [];
  /** Methods that reject with this error until set back to null. */
  failing: { method: string; error: Error } | null = null;

  constructor(seed: Record<string, Row[]> = {}) {
    for (const [model, rows] of Object.entries(seed)) this.tables.set(model, [...rows]);
  }

  private table(model: string): Row[] {
    let t = this.tables.get(model);
    if (!t) {
      t = [];
      this.tables.set(model, t);
    }
    return t;
  }

  private check(method: string) {
    if (this.failing && this.failing.method === method) throw this.failing.error;
  }

  async LocalList(model: string): Promise<Row[]> {
    this.calls.push(['LocalList', model]);
    this.check('LocalList');
    // Fresh objects each time, as the bridge hands over.
    return this.table(model).map((r) => structuredClone(r));
  }

  async LocalGet(model: string, id: string): Promise<Row | null> {
    this.calls.push(['LocalGet', model, id]);
    this.check('LocalGet');
    const found = this.table(model).find((r) => r.id === id);
    return found ? structuredClone(found) : null;
  }

  async LocalCreate(model: string, id: string, record: Row): Promise<void> {
    this.calls.push(['LocalCreate', model, id, record]);
    this.check('LocalCreate');
    const now = new Date().toISOString();
    const stored = {
      ...record,
      id: id || `local-${++counter}`,
      version: 0,
      created_at: now,
      updated_at: now,
    };
    this.tables.set(model, [stored, ...this.table(model).filter((r) => r.id !== stored.id)]);
  }

  async LocalUpdate(model: string, id: string, patch: Row): Promise<void> {
    this.calls.push(['LocalUpdate', model, id, patch]);
    this.check('LocalUpdate');
    const current = this.table(model).find((r) => r.id === id);
    if (!current) throw new Error(`local update: ${model}/${id} not found`);
    const merged = { ...current, ...patch, id };
    this.tables.set(model, [merged, ...this.table(model).filter((r) => r.id !== id)]);
  }

  async LocalDelete(model: string, id: string): Promise<void> {
    this.calls.push(['LocalDelete', model, id]);
    this.check('LocalDelete');
    this.tables.set(
      model,
      this.table(model).filter((r) => r.id !== id),
    );
  }

  /** The calls of one method, without the method name. */
  callsOf(method: string): unknown[][] {
    return this.calls.filter(([m]) => m === method).map(([, ...args]) => args);
  }
}

/** Bridge functions that forward to the store that `current` gives at call time. */
export function bridgeOverrides(current: () => FakeLocalStore) {
  return {
    LocalList: (model: string) => current().LocalList(model),
    LocalGet: (model: string, id: string) => current().LocalGet(model, id),
    LocalCreate: (model: string, id: string, record: Row) =>
      current().LocalCreate(model, id, record),
    LocalUpdate: (model: string, id: string, patch: Row) => current().LocalUpdate(model, id, patch),
    LocalDelete: (model: string, id: string) => current().LocalDelete(model, id),
  };
}

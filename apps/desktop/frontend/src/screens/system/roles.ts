// Roles, the permission catalogue and the editor's grant logic.
import { dataOf, num, obj, objList, str } from './read';

export interface Role {
  id: string;
  name: string;
  description: string;
  is_system: boolean;
  user_count: number;
  grants: string[];
  expanded: string[];
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function pickRoles(body: unknown): Role[] {
  return objList(dataOf(body)).map((r) => ({
    id: str(r.id),
    name: str(r.name),
    description: str(r.description),
    is_system: r.is_system === true,
    user_count: num(r.user_count),
    grants: texts(r.grants),
    expanded: texts(r.expanded),
  }));
}

/** "3 users", "1 user". */
export function userCountText(role: Role): string {
  return `${role.user_count} ${role.user_count === 1 ? 'user' : 'users'}`;
}

/** "all permissions" for a role granted everything, else how many keys it holds. */
export function grantSummary(role: Role): string {
  return role.grants.includes('*') ? 'all permissions' : `${role.expanded.length} granted`;
}

// ---- The catalogue ----

export interface Feature {
  key: string;
  name: string;
  actions: string[];
}

export interface Group {
  key: string;
  name: string;
  features: Feature[];
}

export interface Module {
  key: string;
  name: string;
  groups: Group[];
}

export interface Catalogue {
  keys: string[];
  modules: Module[];
}

export const EMPTY_CATALOGUE: Catalogue = { keys: [], modules: [] };

export function pickCatalogue(body: unknown): Catalogue {
  const d = obj(dataOf(body));
  return {
    keys: texts(d.keys),
    modules: objList(d.modules).map((m) => ({
      key: str(m.key),
      name: str(m.name),
      groups: objList(m.groups).map((g) => ({
        key: str(g.key),
        name: str(g.name),
        features: objList(g.features).map((f) => ({
          key: str(f.key),
          name: str(f.name),
          actions: texts(f.actions),
        })),
      })),
    })),
  };
}

/** A permission key: the feature's key, ".", and the action. */
export function permissionKey(feature: Feature, action: string): string {
  return `${feature.key}.${action}`;
}

export function featureKeys(feature: Feature): string[] {
  return feature.actions.map((a) => permissionKey(feature, a));
}

export function moduleKeys(module: Module): string[] {
  return module.groups.flatMap((g) => g.features.flatMap(featureKeys));
}

/** How many of the keys are selected. */
export function grantedCount(keys: readonly string[], selected: ReadonlySet<string>): number {
  return keys.reduce((n, k) => n + (selected.has(k) ? 1 : 0), 0);
}

/** One key on or off. */
export function toggleKey(selected: ReadonlySet<string>, key: string): Set<string> {
  const next = new Set(selected);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

/** A feature's header: all of its keys when any is missing, none when all are selected. */
export function toggleFeature(selected: ReadonlySet<string>, feature: Feature): Set<string> {
  const keys = featureKeys(feature);
  const next = new Set(selected);
  if (keys.length > 0 && keys.every((k) => next.has(k))) for (const k of keys) next.delete(k);
  else for (const k of keys) next.add(k);
  return next;
}

/**
 * The grants to send for the selected keys. Each selected key is granted by name, except that a
 * role's broader grants ("*", or a whole resource such as "invoices") are kept while everything
 * they cover is still selected, so the role goes on receiving actions added to them later.
 */
export function grantsFor(
  selected: ReadonlySet<string>,
  catalogue: Catalogue,
  previous: readonly string[] = [],
): string[] {
  const ordered = [
    ...catalogue.keys.filter((k) => selected.has(k)),
    ...[...selected].filter((k) => !catalogue.keys.includes(k)),
  ];
  if (catalogue.keys.length === 0) return ordered;
  if (previous.includes('*') && catalogue.keys.every((k) => selected.has(k))) return ['*'];
  const kept: string[] = [];
  const covered = new Set<string>();
  for (const grant of previous) {
    if (grant === '*' || grant.includes('.')) continue;
    const keys = catalogue.keys.filter((k) => k.startsWith(`${grant}.`));
    if (keys.length > 0 && keys.every((k) => selected.has(k))) {
      kept.push(grant);
      for (const k of keys) covered.add(k);
    }
  }
  return [...kept, ...ordered.filter((k) => !covered.has(k))];
}

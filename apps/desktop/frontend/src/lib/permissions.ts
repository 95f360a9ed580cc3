// The permission test shared by the navigation and every screen.
export interface PermissionSet {
  permissions: string[];
  is_super: boolean;
}

/**
 * True when the set grants the name: everything for a super user; for "x.*" any held permission
 * beginning with "x."; otherwise a held permission of that name, or a held wildcard ("x.*" or
 * "*") covering it. Nothing while the set is not loaded.
 */
export function canWith(set: PermissionSet | null | undefined, name: string): boolean {
  if (!set) return false;
  if (set.is_super) return true;
  const held = Array.isArray(set.permissions) ? set.permissions : [];
  if (name.endsWith('.*')) {
    const prefix = name.slice(0, -1);
    return held.some((p) => p.startsWith(prefix));
  }
  return held.some(
    (p) => p === name || p === '*' || (p.endsWith('.*') && name.startsWith(p.slice(0, -1))),
  );
}

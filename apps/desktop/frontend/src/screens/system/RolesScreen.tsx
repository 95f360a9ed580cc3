import { useQueryClient } from '@tanstack/react-query';
import { Plus, ShieldOff } from 'lucide-react';
import { useState } from 'react';
import { queryKeys } from '../../lib/queryKeys';
import { usePermissions } from '../../lib/session';
import { PageHeader } from '../../lib/ui/PageHeader';
import { systemKeys } from './keys';
import { useServerRead } from './read';
import { RoleEditor } from './RoleEditor';
import {
  EMPTY_CATALOGUE,
  grantSummary,
  pickCatalogue,
  pickRoles,
  userCountText,
  type Role,
} from './roles';
import { EmptyState, Loading, Panel } from './ui';
import { primaryButtonClass } from '../../lib/ui/form';

const NO_ROLES: Role[] = [];

/** The role open in the editor: a new one, an existing one, or none. */
type Open = { role: Role | null; serial: number } | null;

export default function RolesScreen() {
  const { can, isLoading } = usePermissions();
  // Nothing at all until the permissions are known, so nobody sees a flash of the wrong screen.
  if (isLoading) return null;
  if (!can('roles.view')) {
    return (
      <EmptyState
        icon={ShieldOff}
        title="Not permitted"
        hint="You do not have permission to view roles."
      />
    );
  }
  return <RolesView can={can} />;
}

function RolesView({ can }: { can: (permission: string) => boolean }) {
  const client = useQueryClient();
  const roles = useServerRead({
    key: systemKeys.roles,
    path: '/roles',
    pick: pickRoles,
    fallback: NO_ROLES,
  });
  const catalogue = useServerRead({
    key: systemKeys.permissionCatalogue,
    path: '/permissions',
    pick: pickCatalogue,
    fallback: EMPTY_CATALOGUE,
    intervalMs: undefined,
  });
  const [open, setOpen] = useState<Open>(null);
  const [serial, setSerial] = useState(0);
  const openRole = (role: Role | null) => {
    setSerial(serial + 1);
    setOpen({ role, serial: serial + 1 });
  };

  const reread = () => {
    void client.invalidateQueries({ queryKey: systemKeys.roles });
    // A changed role may be the signed-in user's own.
    void client.invalidateQueries({ queryKey: queryKeys.myPermissions });
  };

  const list = roles.data;

  return (
    <>
      <PageHeader
        title="Roles & Permissions"
        description="Control exactly what each role can see and do"
        actions={
          can('roles.create') && (
            <button type="button" className={primaryButtonClass} onClick={() => openRole(null)}>
              <Plus aria-hidden="true" className="size-4" />
              New role
            </button>
          )
        }
      />
      {/* Side by side only when the content area (not the window) has room for both panels. */}
      <div className="@container">
        <div className="grid grid-cols-1 items-start gap-4 @3xl:grid-cols-[minmax(0,2fr)_minmax(0,3fr)]">
          <Panel
            title="Roles"
            description="A role granted a whole resource keeps actions added to it later"
          >
            {list === undefined ? (
              <Loading />
            ) : list.length === 0 ? (
              <p className="py-6 text-center text-sm text-muted">No roles yet.</p>
            ) : (
              // One shrinkable column: a long name or description truncates inside its card
              // instead of widening the card past the panel and under the editor.
              <ul className="grid grid-cols-1 gap-2">
                {list.map((role) => (
                  <li key={role.id} className="min-w-0">
                    <button
                      type="button"
                      onClick={() => openRole(role)}
                      data-role-card=""
                      aria-current={open?.role?.id === role.id ? 'true' : undefined}
                      className={`flex w-full items-start justify-between gap-3 rounded-[var(--radius)] border px-3 py-2.5 text-left hover:bg-hover ${
                        open?.role?.id === role.id ? 'border-accent bg-accent/6' : 'border-line'
                      }`}
                    >
                      <span className="min-w-0">
                        <span className="flex items-center gap-2">
                          <span className="truncate text-sm font-semibold text-fg">
                            {role.name}
                          </span>
                          {role.is_system && (
                            <span className="rounded-full bg-surface-2 px-2 text-[11px] font-medium text-muted">
                              Built-in
                            </span>
                          )}
                        </span>
                        <span className="block truncate text-xs text-muted">
                          {role.description}
                        </span>
                      </span>
                      <span className="shrink-0 text-right text-xs text-fg-2">
                        <span className="block">{userCountText(role)}</span>
                        <span className="block text-muted">{grantSummary(role)}</span>
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </Panel>
          {open ? (
            <RoleEditor
              key={open.serial}
              role={open.role}
              catalogue={catalogue.data ?? EMPTY_CATALOGUE}
              canDelete={can('roles.delete')}
              onClose={() => setOpen(null)}
              onChanged={reread}
            />
          ) : (
            <Panel title="Permissions" description="Select a role to edit what it can do">
              <p className="py-6 text-center text-sm text-muted">No role selected.</p>
            </Panel>
          )}
        </div>
      </div>
    </>
  );
}

import { useQueryClient } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { apiClient } from '../../lib/api';
import { useConfirm } from '../../lib/confirm';
import { queryKeys } from '../../lib/queryKeys';
import { Drawer, RecordTable, type Column, type Row } from '../../lib/records';
import { PageHeader } from '../../lib/ui/PageHeader';
import { systemKeys } from './keys';
import { useServerRead } from './read';
import { pickRoles, type Role } from './roles';
import { UserForm } from './UserForm';
import { pickUsers, saveUser, type UserFormValues, type UserRow } from './users';

const COLUMNS: Column[] = [
  { key: 'name', label: 'Name', format: 'text' },
  { key: 'email', label: 'Email', format: 'email' },
  { key: 'role', label: 'Role', format: 'badge' },
  { key: 'active', label: 'Active', format: 'boolean' },
  { key: 'created_at', label: 'Created', format: 'relative' },
];
const SEARCH_KEYS = ['name', 'email', 'role'];
const NO_USERS: UserRow[] = [];
const NO_ROLES: Role[] = [];

/** Which user the drawer holds: a new one, an existing one, or none (closed). */
type Editing = { user: UserRow | null; serial: number } | null;

export default function UsersScreen() {
  const client = useQueryClient();
  const confirm = useConfirm();
  const users = useServerRead({
    key: systemKeys.users,
    path: '/users',
    allPages: true,
    pick: pickUsers,
    fallback: NO_USERS,
    intervalMs: 60_000,
  });
  const roles = useServerRead({
    key: systemKeys.roles,
    path: '/roles',
    pick: pickRoles,
    fallback: NO_ROLES,
  });
  const roleList = roles.data ?? NO_ROLES;

  const [editing, setEditing] = useState<Editing>(null);
  const [serial, setSerial] = useState(0);
  const [saving, setSaving] = useState(false);
  const open = (user: UserRow | null) => {
    setSerial((s) => s + 1);
    setEditing({ user, serial: serial + 1 });
  };

  const reread = () => {
    void client.invalidateQueries({ queryKey: systemKeys.users });
    // Role counts and, when the signed-in user's role changed, their own permissions.
    void client.invalidateQueries({ queryKey: systemKeys.roles });
    void client.invalidateQueries({ queryKey: queryKeys.myPermissions });
  };

  const submit = async (values: UserFormValues) => {
    if (!editing) return;
    setSaving(true);
    try {
      await saveUser(editing.user, values, roleList);
      setEditing(null);
    } catch {
      // The drawer stays open with what was typed.
    } finally {
      setSaving(false);
      reread();
    }
  };

  const deleteOne = async (row: Row) => {
    const ok = await confirm({
      title: 'Delete user',
      message: 'This will permanently delete this account.',
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!ok) return;
    try {
      await apiClient.delete(`/users/${encodeURIComponent(String(row.id))}`);
    } catch {
      // The row stays; the list is read again below.
    }
    reread();
  };

  const deleteMany = async (rows: Row[]) => {
    const ok = await confirm({
      title: 'Delete users',
      message: `Delete ${rows.length} user(s)? This cannot be undone.`,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (!ok) return;
    await Promise.allSettled(
      rows.map((row) => apiClient.delete(`/users/${encodeURIComponent(String(row.id))}`)),
    );
    reread();
  };

  const rows = users.data ?? NO_USERS;
  const roleNames = useMemo(() => roleList.map((r) => r.name), [roleList]);

  return (
    <>
      <PageHeader title="Users" description="Accounts, roles and status" />
      <RecordTable
        title="Users"
        singular="User"
        columns={COLUMNS}
        rows={rows}
        loading={users.data === undefined}
        searchKeys={SEARCH_KEYS}
        onNew={() => open(null)}
        onEdit={(row) => open(row as UserRow)}
        onDelete={(row) => void deleteOne(row)}
        onBulkDelete={deleteMany}
      />
      <Drawer
        open={editing !== null}
        title={editing?.user ? 'Edit user' : 'New user'}
        description={editing?.user ? 'Update this account' : 'Create a new account'}
        onClose={() => setEditing(null)}
      >
        {editing && (
          <UserForm
            key={editing.serial}
            user={editing.user}
            roleNames={roleNames}
            saving={saving}
            onSubmit={(values) => void submit(values)}
            onCancel={() => setEditing(null)}
          />
        )}
      </Drawer>
    </>
  );
}

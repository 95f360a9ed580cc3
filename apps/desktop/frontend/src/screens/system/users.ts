// Users as the users screen lists and saves them.
import { apiClient } from '../../lib/api';
import { dataOf, obj, objList, str } from './read';
import type { Role } from './roles';

export interface UserRow {
  [key: string]: unknown;
  id: string;
  first_name: string;
  last_name: string;
  email: string;
  role: string;
  active: boolean;
  created_at: string;
  updated_at: string;
  name: string;
}

/** First and last name joined, else the e-mail. */
export function userName(first: string, last: string, email: string): string {
  const name = [first.trim(), last.trim()].filter((p) => p !== '').join(' ');
  return name !== '' ? name : email;
}

export function pickUsers(body: unknown): UserRow[] {
  return objList(dataOf(body)).map((u) => {
    const first_name = str(u.first_name);
    const last_name = str(u.last_name);
    const email = str(u.email);
    return {
      ...u,
      id: str(u.id),
      first_name,
      last_name,
      email,
      role: str(u.role),
      active: u.active === true,
      created_at: str(u.created_at),
      updated_at: str(u.updated_at),
      name: userName(first_name, last_name, email),
    };
  });
}

export interface UserFormValues {
  first_name: string;
  last_name: string;
  email: string;
  password: string;
  role: string;
  active: boolean;
}

export function formValuesOf(user: UserRow | null): UserFormValues {
  return {
    first_name: user?.first_name ?? '',
    last_name: user?.last_name ?? '',
    email: user?.email ?? '',
    password: '',
    role: user?.role || 'USER',
    active: user ? user.active : true,
  };
}

/** The user body: the password only when one was typed. */
export function userBody(values: UserFormValues): Record<string, unknown> {
  const body: Record<string, unknown> = {
    first_name: values.first_name,
    last_name: values.last_name,
    email: values.email,
    role: values.role,
    active: values.active,
  };
  if (values.password !== '') body.password = values.password;
  return body;
}

/**
 * Creates or updates the user, then gives them the chosen role by id when the roles list knows
 * a role of that name.
 */
export async function saveUser(
  user: UserRow | null,
  values: UserFormValues,
  roles: readonly Role[],
): Promise<void> {
  const roleId = roles.find((r) => r.name === values.role)?.id;
  let id = user?.id ?? '';
  if (user) {
    await apiClient.put(`/users/${encodeURIComponent(user.id)}`, userBody(values));
  } else {
    const answer = await apiClient.post('/users', userBody(values));
    id = str(obj(dataOf(answer.data)).id);
  }
  if (roleId && id !== '') {
    await apiClient.put(`/users/${encodeURIComponent(id)}/roles`, { role_ids: [roleId] });
  }
}

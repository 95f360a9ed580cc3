import { useId, useMemo, useState, type FormEvent } from 'react';
import { DrawerFooter } from '../../lib/records';
import { PasswordStrength } from '../profile/PasswordStrength';
import { formValuesOf, type UserFormValues, type UserRow } from './users';
import { buttonClass, labelClass, primaryButtonClass, textareaClass } from '../../lib/ui/form';

export interface UserFormProps {
  user: UserRow | null;
  roleNames: readonly string[];
  saving: boolean;
  onSubmit: (values: UserFormValues) => void;
  onCancel: () => void;
}

/** The user drawer's form; made afresh for each user opened. */
export function UserForm({ user, roleNames, saving, onSubmit, onCancel }: UserFormProps) {
  const id = useId();
  const [values, setValues] = useState<UserFormValues>(() => formValuesOf(user));
  const set = <K extends keyof UserFormValues>(key: K, value: UserFormValues[K]) =>
    setValues((v) => ({ ...v, [key]: value }));
  const about = useMemo(() => [values.email], [values.email]);

  // The user's current role stays choosable even when the roles list does not hold it.
  const choices = roleNames.includes(values.role) ? roleNames : [values.role, ...roleNames];

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (saving || values.email === '') return;
    onSubmit(values);
  };

  return (
    <form onSubmit={submit} className="flex flex-1 flex-col gap-4" noValidate>
      <div className="grid grid-cols-2 gap-3">
        <div>
          <label htmlFor={`${id}-first`} className={labelClass}>
            First name
          </label>
          <input
            id={`${id}-first`}
            className={textareaClass}
            value={values.first_name}
            autoComplete="off"
            onChange={(e) => set('first_name', e.target.value)}
          />
        </div>
        <div>
          <label htmlFor={`${id}-last`} className={labelClass}>
            Last name
          </label>
          <input
            id={`${id}-last`}
            className={textareaClass}
            value={values.last_name}
            autoComplete="off"
            onChange={(e) => set('last_name', e.target.value)}
          />
        </div>
      </div>
      <div>
        <label htmlFor={`${id}-email`} className={labelClass}>
          Email
        </label>
        <input
          id={`${id}-email`}
          type="email"
          className={textareaClass}
          value={values.email}
          autoComplete="off"
          onChange={(e) => set('email', e.target.value)}
        />
      </div>
      <div>
        <label htmlFor={`${id}-password`} className={labelClass}>
          {user ? 'Password (leave blank to keep)' : 'Password'}
        </label>
        <input
          id={`${id}-password`}
          type="password"
          className={textareaClass}
          value={values.password}
          autoComplete="new-password"
          aria-describedby={values.password !== '' ? `${id}-strength` : undefined}
          onChange={(e) => set('password', e.target.value)}
        />
        <PasswordStrength value={values.password} about={about} id={`${id}-strength`} />
      </div>
      <div>
        <label htmlFor={`${id}-role`} className={labelClass}>
          Role
        </label>
        <select
          id={`${id}-role`}
          className={textareaClass}
          value={values.role}
          onChange={(e) => set('role', e.target.value)}
        >
          {choices.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </div>
      <label className="flex items-center gap-2 text-sm text-fg">
        <input
          type="checkbox"
          className="size-4 accent-[var(--accent)]"
          checked={values.active}
          onChange={(e) => set('active', e.target.checked)}
        />
        Active
      </label>
      <DrawerFooter>
        <button type="button" className={buttonClass} onClick={onCancel}>
          Cancel
        </button>
        <button
          type="submit"
          className={primaryButtonClass}
          disabled={saving || values.email === ''}
        >
          {saving ? 'Saving…' : user ? 'Save changes' : 'Create user'}
        </button>
      </DrawerFooter>
    </form>
  );
}

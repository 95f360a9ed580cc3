import { describedBy, Field } from '../Field';
import { PasswordInput } from '../PasswordInput';
import { SetupInput, type SetupForm } from './setupForm';

const TOKEN_HINT = 'Set by whoever installed the server (SETUP_TOKEN).';

export interface OwnerStepProps {
  form: SetupForm;
  /** Whether the server asks for its setup token. */
  tokenRequired: boolean;
  showPassword: boolean;
  onTogglePassword: () => void;
}

export function OwnerStep({ form, tokenRequired, showPassword, onTogglePassword }: OwnerStepProps) {
  const { problems, values, set } = form;
  return (
    <>
      <p className="text-sm text-[var(--auth-muted)]">
        This account owns the company: it manages users, settings, the period lock and backups.
      </p>
      <div className="grid grid-cols-2 gap-3">
        <Field id="setup-first" label="First name" error={problems['owner.first_name']}>
          <SetupInput
            id="setup-first"
            form={form}
            field="first_name"
            problemKey="owner.first_name"
            autoFocus
            autoComplete="given-name"
          />
        </Field>
        <Field id="setup-last" label="Last name" error={problems['owner.last_name']}>
          <SetupInput
            id="setup-last"
            form={form}
            field="last_name"
            problemKey="owner.last_name"
            autoComplete="family-name"
          />
        </Field>
      </div>
      <Field
        id="setup-owner-email"
        label="Email (you sign in with this)"
        error={problems['owner.email']}
      >
        <SetupInput
          id="setup-owner-email"
          form={form}
          field="owner_email"
          problemKey="owner.email"
          type="email"
          autoComplete="username"
        />
      </Field>
      <Field
        id="setup-password"
        label="Password"
        hint="At least 10 characters. Nothing is ever recovered for you, so keep it safe."
        error={problems['owner.password']}
      >
        <PasswordInput
          id="setup-password"
          autoComplete="new-password"
          shown={showPassword}
          onToggle={onTogglePassword}
          {...describedBy('setup-password', true, problems['owner.password'])}
          name="password"
          value={values.password}
          onChange={(e) => set('password', e.target.value)}
        />
      </Field>
      <Field id="setup-confirm" label="Repeat the password" error={problems.confirm}>
        <PasswordInput
          id="setup-confirm"
          autoComplete="new-password"
          shown={showPassword}
          {...describedBy('setup-confirm', null, problems.confirm)}
          name="confirm"
          value={values.confirm}
          onChange={(e) => set('confirm', e.target.value)}
        />
      </Field>
      {tokenRequired && (
        <Field id="setup-token" label="Setup token" hint={TOKEN_HINT} error={problems.token}>
          <SetupInput
            id="setup-token"
            form={form}
            field="token"
            problemKey="token"
            hint={TOKEN_HINT}
            autoComplete="off"
          />
        </Field>
      )}
    </>
  );
}

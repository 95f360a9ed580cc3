import { useNavigate } from '@tanstack/react-router';
import axios from 'axios';
import { useEffect, useState } from 'react';
import { useForm } from 'react-hook-form';
import { apiClient, errorDetails, isNetworkFailure } from '../../lib/api';
import { Spinner } from '../../lib/ui/Spinner';
import { fetchSetupStatus } from './authApi';
import { AuthLayout, authButton, authInput, authSecondaryButton } from './AuthLayout';
import { describedBy, Field } from './Field';
import { PasswordInput } from './PasswordInput';
import {
  checkStep,
  INITIAL_SETUP_VALUES,
  monthName,
  SETUP_CURRENCIES,
  SETUP_MONTHS,
  SETUP_STEPS,
  setupBody,
  stepForProblem,
  taxName,
  type Problems,
  type SetupValues,
} from './setupWizard';

const CANNOT_REACH_ON_OPEN =
  'Cannot reach the Corbellane server. Make sure it is running, then reload this screen.';
const CANNOT_REACH_ON_SEND =
  'Cannot reach the Corbellane server. Check that it is running, then try again.';

interface Finished {
  company: string;
  tax: string | null;
  email: string;
}

export default function SetupPage() {
  const navigate = useNavigate();
  const [step, setStep] = useState(0);
  const [problems, setProblems] = useState<Problems>({});
  const [error, setError] = useState<string | null>(null);
  const [tokenRequired, setTokenRequired] = useState(false);
  const [sending, setSending] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [finished, setFinished] = useState<Finished | null>(null);
  const form = useForm<SetupValues>({ defaultValues: INITIAL_SETUP_VALUES });
  const { register, getValues, watch } = form;

  useEffect(() => {
    let active = true;
    fetchSetupStatus()
      .then((status) => {
        if (!active) return;
        if (!status.needed) void navigate({ to: '/auth/login', replace: true });
        else setTokenRequired(status.token_required);
      })
      .catch(() => active && setError(CANNOT_REACH_ON_OPEN));
    return () => {
      active = false;
    };
  }, [navigate]);

  const send = async () => {
    const values = getValues();
    setSending(true);
    setError(null);
    try {
      await apiClient.post('/setup', setupBody(values));
      setFinished({
        company: values.name,
        tax: values.charge_tax ? `${taxName(values)} at ${values.tax_percent.trim()}%` : null,
        email: values.owner_email.trim().toLowerCase(),
      });
    } catch (failure) {
      if (isNetworkFailure(failure)) {
        setError(CANNOT_REACH_ON_SEND);
      } else {
        const details = errorDetails(failure);
        const keys = Object.keys(details);
        if (keys.length > 0) {
          setProblems(details);
          setStep(stepForProblem(keys[0]));
        }
        const message = axios.isAxiosError(failure)
          ? (failure.response?.data as { error?: { message?: unknown } } | undefined)?.error
              ?.message
          : undefined;
        setError(typeof message === 'string' && message !== '' ? message : 'Setup failed.');
      }
    } finally {
      setSending(false);
    }
  };

  const onSubmit = (event: React.FormEvent) => {
    event.preventDefault();
    if (sending) return;
    if (step < 3) {
      const found = checkStep(step, getValues());
      setProblems(found);
      if (Object.keys(found).length === 0) setStep(step + 1);
      return;
    }
    void send();
  };

  if (finished) {
    return (
      <AuthLayout mode="sign-up" title="You are all set" subtitle="Your company has been created.">
        <p className="text-sm leading-6">
          {finished.company} is ready, with its chart of accounts
          {finished.tax ? ` and ${finished.tax}` : ''}. Sign in as <strong>{finished.email}</strong>{' '}
          with the password you just chose. You can add your accountant and clerks from the Users
          page.
        </p>
        <button
          type="button"
          className={`${authButton} mt-6`}
          onClick={() => void navigate({ to: '/auth/login' })}
        >
          Go to sign in
        </button>
      </AuthLayout>
    );
  }

  const input = (
    id: string,
    name: keyof SetupValues,
    problemKey?: string,
    hint?: string,
    extra: React.InputHTMLAttributes<HTMLInputElement> = {},
  ) => (
    <input
      id={id}
      className={authInput}
      {...extra}
      {...describedBy(id, hint, problemKey ? problems[problemKey] : undefined)}
      {...register(name)}
    />
  );

  const values = watch();
  const progress = (
    <ol aria-label="Setup progress" className="mb-6 grid grid-cols-4 gap-2">
      {SETUP_STEPS.map((name, i) => (
        <li
          key={name}
          title={name}
          aria-current={i === step ? 'step' : undefined}
          className={`h-1.5 rounded-full ${i <= step ? 'bg-[var(--auth-primary)]' : 'bg-[var(--auth-border)]'}`}
        >
          <span className="sr-only">{name}</span>
        </li>
      ))}
    </ol>
  );

  return (
    <AuthLayout
      mode="sign-up"
      title="Set up Corbellane"
      subtitle={`Step ${step + 1} of 4: ${SETUP_STEPS[step]}`}
      error={error}
      above={progress}
    >
      <form noValidate onSubmit={onSubmit} className="space-y-4">
        {step === 0 && (
          <>
            <Field id="setup-name" label="Company name" error={problems['company.name']}>
              {input('setup-name', 'name', 'company.name', undefined, {
                autoFocus: true,
                placeholder: 'Acme Traders Ltd',
              })}
            </Field>
            <Field id="setup-legal" label="Legal name" hint="If different. Printed on invoices.">
              {input('setup-legal', 'legal_name', undefined, 'If different. Printed on invoices.')}
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field id="setup-tin" label="Tax ID (TIN)">
                {input('setup-tin', 'tax_id')}
              </Field>
              <Field id="setup-phone" label="Phone">
                {input('setup-phone', 'phone', undefined, undefined, { type: 'tel' })}
              </Field>
            </div>
            <Field id="setup-email" label="Company email" error={problems['company.email']}>
              {input('setup-email', 'email', 'company.email', undefined, { type: 'email' })}
            </Field>
            <Field id="setup-address" label="Address">
              {input('setup-address', 'address')}
            </Field>
            <div className="grid grid-cols-2 gap-3">
              <Field
                id="setup-currency"
                label="Currency"
                hint="All reports are in this currency."
                error={problems['company.base_currency']}
              >
                <select
                  id="setup-currency"
                  className={authInput}
                  {...describedBy('setup-currency', true, problems['company.base_currency'])}
                  {...register('base_currency')}
                >
                  {SETUP_CURRENCIES.map((c) => (
                    <option key={c} value={c}>
                      {c}
                    </option>
                  ))}
                </select>
              </Field>
              <Field
                id="setup-fy"
                label="Financial year starts"
                error={problems['company.fiscal_year_start']}
              >
                <select
                  id="setup-fy"
                  className={authInput}
                  {...describedBy('setup-fy', null, problems['company.fiscal_year_start'])}
                  {...register('fy_month')}
                >
                  {SETUP_MONTHS.map((m) => (
                    <option key={m.value} value={m.value}>
                      {m.name}
                    </option>
                  ))}
                </select>
              </Field>
            </div>
          </>
        )}

        {step === 1 && (
          <>
            <p className="text-sm text-[var(--auth-muted)]">
              This account owns the company: it manages users, settings, the period lock and
              backups.
            </p>
            <div className="grid grid-cols-2 gap-3">
              <Field id="setup-first" label="First name" error={problems['owner.first_name']}>
                {input('setup-first', 'first_name', 'owner.first_name', undefined, {
                  autoFocus: true,
                  autoComplete: 'given-name',
                })}
              </Field>
              <Field id="setup-last" label="Last name" error={problems['owner.last_name']}>
                {input('setup-last', 'last_name', 'owner.last_name', undefined, {
                  autoComplete: 'family-name',
                })}
              </Field>
            </div>
            <Field
              id="setup-owner-email"
              label="Email (you sign in with this)"
              error={problems['owner.email']}
            >
              {input('setup-owner-email', 'owner_email', 'owner.email', undefined, {
                type: 'email',
                autoComplete: 'username',
              })}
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
                onToggle={() => setShowPassword((s) => !s)}
                {...describedBy('setup-password', true, problems['owner.password'])}
                {...register('password')}
              />
            </Field>
            <Field id="setup-confirm" label="Repeat the password" error={problems.confirm}>
              <PasswordInput
                id="setup-confirm"
                autoComplete="new-password"
                shown={showPassword}
                {...describedBy('setup-confirm', null, problems.confirm)}
                {...register('confirm')}
              />
            </Field>
            {tokenRequired && (
              <Field
                id="setup-token"
                label="Setup token"
                hint="Set by whoever installed the server (SETUP_TOKEN)."
                error={problems.token}
              >
                {input(
                  'setup-token',
                  'token',
                  'token',
                  'Set by whoever installed the server (SETUP_TOKEN).',
                  {
                    autoComplete: 'off',
                  },
                )}
              </Field>
            )}
          </>
        )}

        {step === 2 && (
          <>
            <label className="flex items-start gap-3 text-sm">
              <input
                type="checkbox"
                className="mt-0.5 size-4 accent-[var(--auth-primary)]"
                aria-labelledby="setup-tax-label"
                aria-describedby="setup-tax-help"
                {...register('charge_tax')}
              />
              <span>
                <span id="setup-tax-label" className="font-medium">
                  I charge sales tax (VAT)
                </span>
                <span id="setup-tax-help" className="mt-1 block text-[var(--auth-muted)]">
                  Creates a tax rate you can pick on invoices, collected into Tax Payable and
                  reclaimed through Tax Recoverable. You can add or change rates later.
                </span>
              </span>
            </label>
            {values.charge_tax && (
              <div className="grid grid-cols-2 gap-3">
                <Field id="setup-tax-name" label="Name">
                  {input('setup-tax-name', 'tax_name')}
                </Field>
                <Field id="setup-tax-rate" label="Rate (%)" error={problems['tax.rate_bps']}>
                  {input('setup-tax-rate', 'tax_percent', 'tax.rate_bps', undefined, {
                    inputMode: 'decimal',
                  })}
                </Field>
              </div>
            )}
          </>
        )}

        {step === 3 && (
          <>
            <dl className="divide-y divide-[var(--auth-border)] rounded-[var(--auth-radius)] border border-[var(--auth-border)] text-sm">
              <ReviewRow term="Company" value={values.name} />
              {values.tax_id.trim() !== '' && <ReviewRow term="Tax ID" value={values.tax_id} />}
              <ReviewRow term="Currency" value={values.base_currency} />
              <ReviewRow term="Financial year starts" value={monthName(values.fy_month)} />
              <ReviewRow
                term="Owner"
                value={`${values.first_name} ${values.last_name} <${values.owner_email}>`}
              />
              <ReviewRow
                term="Sales tax"
                value={
                  values.charge_tax
                    ? `${taxName(values)} ${values.tax_percent.trim()}%`
                    : 'Not charged'
                }
              />
            </dl>
            <p className="text-sm text-[var(--auth-muted)]">
              A standard chart of accounts is created for you. You can rename and add accounts
              afterwards.
            </p>
          </>
        )}

        <div className="flex gap-3 pt-2">
          {step > 0 && (
            <button
              type="button"
              className={authSecondaryButton}
              disabled={sending}
              onClick={() => setStep(step - 1)}
            >
              Back
            </button>
          )}
          <button type="submit" className={authButton} disabled={sending}>
            {step < 3 ? (
              'Continue'
            ) : sending ? (
              <>
                <Spinner /> Setting up…
              </>
            ) : (
              'Create my company'
            )}
          </button>
        </div>
      </form>
    </AuthLayout>
  );
}

function ReviewRow({ term, value }: { term: string; value: string }) {
  return (
    <div className="flex justify-between gap-4 px-4 py-2.5">
      <dt className="text-[var(--auth-muted)]">{term}</dt>
      <dd className="text-right font-medium break-all">{value}</dd>
    </div>
  );
}

import { zodResolver } from '@hookform/resolvers/zod';
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useState } from 'react';
import axios from 'axios';
import { useForm } from 'react-hook-form';
import { z } from 'zod/mini';
import { errorText } from '../../lib/api';
import { Spinner } from '../../lib/ui/Spinner';
import { needsSecondFactor, useLogin, useVerifyTwoFactor } from './authApi';
import { AuthLayout, authButton, authInput } from './AuthLayout';
import { describedBy, Field } from './Field';
import { PasswordInput } from './PasswordInput';

const signInSchema = z.object({
  email: z.email('Invalid email'),
  password: z.string().check(z.minLength(6, 'Minimum 6 characters')),
});

type SignInValues = z.infer<typeof signInSchema>;

export const SIGN_IN_UNREACHABLE =
  'Cannot reach the Corbellane server. Check that it is running, then try again.';

/**
 * What a failed sign-in or code check says to the user: the server's own message ("Invalid
 * email or password"), else the page's text for a refusal; never the HTTP layer's wording
 * ("Request failed with status code 401"), which means nothing to a bookkeeper.
 */
export function signInFailureText(failure: unknown, fallback: string): string {
  if (axios.isAxiosError(failure)) {
    const status = failure.response?.status;
    if (status === undefined) return SIGN_IN_UNREACHABLE;
    const text = errorText(failure);
    return text === `The server refused the request (${status})` ? fallback : text;
  }
  const message = (failure as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message !== '' ? message : fallback;
}

interface PendingSignIn {
  token: string;
  method: 'app' | 'email';
}

export default function LoginPage() {
  const [pending, setPending] = useState<PendingSignIn | null>(null);
  return pending ? (
    <TwoFactorStep pending={pending} onBack={() => setPending(null)} />
  ) : (
    <SignInForm onSecondFactor={setPending} />
  );
}

function SignInForm({ onSecondFactor }: { onSecondFactor: (p: PendingSignIn) => void }) {
  const navigate = useNavigate();
  const login = useLogin();
  const [error, setError] = useState<string | null>(null);
  const [showPassword, setShowPassword] = useState(false);
  const {
    register,
    handleSubmit,
    formState: { errors },
  } = useForm<SignInValues>({
    resolver: zodResolver(signInSchema),
    mode: 'onSubmit',
    reValidateMode: 'onChange',
    defaultValues: { email: '', password: '' },
  });

  useEffect(() => {
    // Read by the start-up figures: the form is on screen with its handlers attached.
    performance.mark?.('corb:sign-in-interactive');
  }, []);

  const onSubmit = handleSubmit(async (values) => {
    setError(null);
    try {
      const answer = await login.mutateAsync(values);
      if (needsSecondFactor(answer)) {
        if (answer.pending_token) {
          onSecondFactor({ token: answer.pending_token, method: answer.method });
          return;
        }
        setError('Invalid email or password');
        return;
      }
      await navigate({ to: '/app' });
    } catch (failure) {
      setError(signInFailureText(failure, 'Invalid email or password'));
    }
  });

  const busy = login.isPending;
  return (
    <AuthLayout mode="login" title="Welcome back" subtitle="Sign in to your account" error={error}>
      <form onSubmit={onSubmit} noValidate className="space-y-4">
        <Field id="login-email" label="Email" error={errors.email?.message}>
          <input
            id="login-email"
            type="email"
            autoComplete="username"
            placeholder="you@company.com"
            className={authInput}
            {...describedBy('login-email', null, errors.email?.message)}
            {...register('email')}
          />
        </Field>
        <Field id="login-password" label="Password" error={errors.password?.message}>
          <PasswordInput
            id="login-password"
            autoComplete="current-password"
            placeholder="Enter your password"
            shown={showPassword}
            onToggle={() => setShowPassword((s) => !s)}
            {...describedBy('login-password', null, errors.password?.message)}
            {...register('password')}
          />
        </Field>
        <button type="submit" className={authButton} disabled={busy}>
          {busy ? (
            <>
              <Spinner /> Signing in…
            </>
          ) : (
            'Sign In'
          )}
        </button>
      </form>
    </AuthLayout>
  );
}

function TwoFactorStep({ pending, onBack }: { pending: PendingSignIn; onBack: () => void }) {
  const navigate = useNavigate();
  const verify = useVerifyTwoFactor();
  const [backup, setBackup] = useState(false);
  const [code, setCode] = useState('');
  const [trust, setTrust] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const subtitle = backup
    ? 'Enter one of your backup codes'
    : pending.method === 'email'
      ? 'We emailed you a 6-digit code. It expires in a few minutes.'
      : 'Enter the 6-digit code from your authenticator app';
  const enough = code.trim().length >= (backup ? 8 : 6);
  const busy = verify.isPending;

  const submit = async () => {
    if (!enough || busy) return;
    setError(null);
    try {
      await verify.mutateAsync({
        pending_token: pending.token,
        code,
        trust_device: backup ? false : trust,
        backup,
      });
      await navigate({ to: '/app' });
    } catch (failure) {
      setError(signInFailureText(failure, 'That code was not accepted'));
    }
  };

  return (
    <AuthLayout mode="login" title="Two-factor authentication" subtitle={subtitle} error={error}>
      <form
        noValidate
        className="space-y-4"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Field id="totp-code" label={backup ? 'Backup code' : 'Authentication code'}>
          <input
            id="totp-code"
            key={backup ? 'backup' : 'code'}
            autoFocus
            autoComplete="one-time-code"
            inputMode={backup ? 'text' : 'numeric'}
            maxLength={backup ? 8 : 6}
            placeholder={backup ? 'XXXXXXXX' : '000000'}
            value={code}
            onChange={(e) => setCode(e.target.value)}
            className={`${authInput} text-center text-lg tracking-[0.5em]`}
          />
        </Field>
        {!backup && (
          <label className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              checked={trust}
              onChange={(e) => setTrust(e.target.checked)}
              className="size-4 accent-[var(--auth-primary)]"
            />
            Trust this device for 30 days
          </label>
        )}
        <button type="submit" className={authButton} disabled={!enough || busy}>
          {busy ? (
            <>
              <Spinner /> Verifying…
            </>
          ) : (
            'Verify and sign in'
          )}
        </button>
        <div className="flex items-center justify-between text-sm">
          <button
            type="button"
            className="text-[var(--auth-primary)] hover:underline"
            onClick={() => {
              setBackup((b) => !b);
              setCode('');
            }}
          >
            {backup ? 'Use your authenticator app' : 'Use a backup code'}
          </button>
          <button
            type="button"
            className="text-[var(--auth-muted)] hover:underline"
            onClick={onBack}
          >
            Back
          </button>
        </div>
      </form>
    </AuthLayout>
  );
}

import { useEffect, useRef, useState } from 'react';
import { Spinner } from '../../lib/ui/Spinner';
import { needsSecondFactor, useLogin } from './authApi';
import { AuthLayout, authButton, authInput } from './AuthLayout';
import { describedBy, Field } from './Field';
import { PasswordInput } from './PasswordInput';
import { useSignedOutHost } from './signedOutHost';
import {
  checkSignIn,
  signInFailureText,
  signInProblem,
  type SignInProblems,
  type SignInValues,
} from './signInChecks';

export interface PendingSignIn {
  token: string;
  method: 'app' | 'email';
}

/** Email and password; checked when submitted, and from then on as they change. */
export function SignInForm({ onSecondFactor }: { onSecondFactor: (p: PendingSignIn) => void }) {
  const host = useSignedOutHost();
  const login = useLogin();
  const [values, setValues] = useState<SignInValues>({ email: '', password: '' });
  const [problems, setProblems] = useState<SignInProblems>({});
  const [submitted, setSubmitted] = useState(false);
  const [entering, setEntering] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [showPassword, setShowPassword] = useState(false);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    // Read by the start-up figures: the form is on screen with its handlers attached.
    performance.mark?.('corb:sign-in-interactive');
  }, []);

  const change = (field: keyof SignInValues) => (e: React.ChangeEvent<HTMLInputElement>) => {
    const value = e.target.value;
    setValues((v) => ({ ...v, [field]: value }));
    if (submitted) setProblems((p) => ({ ...p, [field]: signInProblem(field, value) }));
  };

  const onSubmit = async (e: React.FormEvent) => {
    e.preventDefault();
    setSubmitted(true);
    const found = checkSignIn(values);
    setProblems(found);
    if (found.email || found.password) {
      (found.email ? emailRef : passwordRef).current?.focus();
      return;
    }
    setError(null);
    try {
      const answer = await login.run(values);
      if (needsSecondFactor(answer)) {
        if (answer.pending_token) {
          onSecondFactor({ token: answer.pending_token, method: answer.method });
          return;
        }
        setError('Invalid email or password');
        return;
      }
      // The form stays busy until the application has taken over the window.
      setEntering(true);
      await host.enterApp(answer.user);
    } catch (failure) {
      setEntering(false);
      setError(signInFailureText(failure, 'Invalid email or password'));
    }
  };

  const busy = login.isPending || entering;
  return (
    <AuthLayout mode="login" title="Welcome back" subtitle="Sign in to your account" error={error}>
      <form onSubmit={(e) => void onSubmit(e)} noValidate className="space-y-4">
        <Field id="login-email" label="Email" error={problems.email}>
          <input
            ref={emailRef}
            id="login-email"
            name="email"
            type="email"
            autoComplete="username"
            placeholder="you@company.com"
            className={authInput}
            value={values.email}
            onChange={change('email')}
            {...describedBy('login-email', null, problems.email)}
          />
        </Field>
        <Field id="login-password" label="Password" error={problems.password}>
          <PasswordInput
            ref={passwordRef}
            id="login-password"
            name="password"
            autoComplete="current-password"
            placeholder="Enter your password"
            shown={showPassword}
            onToggle={() => setShowPassword((s) => !s)}
            value={values.password}
            onChange={change('password')}
            {...describedBy('login-password', null, problems.password)}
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

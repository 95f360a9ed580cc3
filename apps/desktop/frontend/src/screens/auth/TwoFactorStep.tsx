import { useState } from 'react';
import { Spinner } from '../../lib/ui/Spinner';
import { useVerifyTwoFactor } from './authApi';
import { AuthLayout, authButton, authInput } from './AuthLayout';
import { Field } from './Field';
import { useSignedOutHost } from './signedOutHost';
import type { PendingSignIn } from './SignInForm';
import { signInFailureText } from './signInChecks';

/** The second step of a sign-in that needs a code from an authenticator app, e-mail or backup. */
export function TwoFactorStep({ pending, onBack }: { pending: PendingSignIn; onBack: () => void }) {
  const host = useSignedOutHost();
  const verify = useVerifyTwoFactor();
  const [entering, setEntering] = useState(false);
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
  const busy = verify.isPending || entering;

  const submit = async () => {
    if (!enough || busy) return;
    setError(null);
    try {
      const answer = await verify.run({
        pending_token: pending.token,
        code,
        trust_device: backup ? false : trust,
        backup,
      });
      setEntering(true);
      await host.enterApp(answer.user);
    } catch (failure) {
      setEntering(false);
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

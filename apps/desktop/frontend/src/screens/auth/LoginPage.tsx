import { useState } from 'react';
import { SignInForm, type PendingSignIn } from './SignInForm';
import { TwoFactorStep } from './TwoFactorStep';

export { SIGN_IN_UNREACHABLE, signInFailureText } from './signInChecks';

/** The sign-in page: the form, then the two-factor step when the account asks for one. */
export default function LoginPage() {
  const [pending, setPending] = useState<PendingSignIn | null>(null);
  return pending ? (
    <TwoFactorStep pending={pending} onBack={() => setPending(null)} />
  ) : (
    <SignInForm onSecondFactor={setPending} />
  );
}

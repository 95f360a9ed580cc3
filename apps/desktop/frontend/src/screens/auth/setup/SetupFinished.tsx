import { AuthLayout, authButton } from '../AuthLayout';
import type { SetupSummary } from '../setupWizard';

/** The page after the company was created, leading to sign-in. */
export function SetupFinished({
  summary,
  onSignIn,
}: {
  summary: SetupSummary;
  onSignIn: () => void;
}) {
  return (
    <AuthLayout mode="sign-up" title="You are all set" subtitle="Your company has been created.">
      <p className="text-sm leading-6">
        {summary.company} is ready, with its chart of accounts
        {summary.tax ? ` and ${summary.tax}` : ''}. Sign in as <strong>{summary.email}</strong> with
        the password you just chose. You can add your accountant and clerks from the Users page.
      </p>
      <button type="button" className={`${authButton} mt-6`} onClick={onSignIn}>
        Go to sign in
      </button>
    </AuthLayout>
  );
}

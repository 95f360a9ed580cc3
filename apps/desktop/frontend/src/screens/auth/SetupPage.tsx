// The first-run setup wizard: four steps, each checked before the next, then one request that
// creates the company and its owner.
import { useEffect, useState } from 'react';
import { Spinner } from '../../lib/ui/Spinner';
import { createCompany, fetchSetupStatus } from './authApi';
import { AuthLayout, authButton, authSecondaryButton } from './AuthLayout';
import { CompanyStep } from './setup/CompanyStep';
import { OwnerStep } from './setup/OwnerStep';
import { ReviewStep } from './setup/ReviewStep';
import { useSetupValues, type SetupForm } from './setup/setupForm';
import { SetupFinished } from './setup/SetupFinished';
import { SetupProgress } from './setup/SetupProgress';
import { TaxStep } from './setup/TaxStep';
import {
  checkStep,
  readSetupFailure,
  SETUP_STEPS,
  setupBody,
  setupSummary,
  type Problems,
  type SetupSummary,
} from './setupWizard';
import { useSignedOutHost } from './signedOutHost';

const CANNOT_REACH_ON_OPEN =
  'Cannot reach the Corbellane server. Make sure it is running, then reload this screen.';

const LAST_STEP = SETUP_STEPS.length - 1;

export default function SetupPage() {
  const host = useSignedOutHost();
  const { values, set } = useSetupValues();
  const [step, setStep] = useState(0);
  const [problems, setProblems] = useState<Problems>({});
  const [error, setError] = useState<string | null>(null);
  const [tokenRequired, setTokenRequired] = useState(false);
  const [sending, setSending] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [finished, setFinished] = useState<SetupSummary | null>(null);

  useEffect(() => {
    let active = true;
    fetchSetupStatus()
      .then((status) => {
        if (!active) return;
        if (!status.needed) void host.go('login', true);
        else setTokenRequired(status.token_required);
      })
      .catch(() => active && setError(CANNOT_REACH_ON_OPEN));
    return () => {
      active = false;
    };
  }, [host]);

  const send = async () => {
    setSending(true);
    setError(null);
    try {
      await createCompany(setupBody(values));
      setFinished(setupSummary(values));
    } catch (failure) {
      const found = readSetupFailure(failure);
      if (found.problems && found.step !== undefined) {
        setProblems(found.problems);
        setStep(found.step);
      }
      setError(found.error);
    } finally {
      setSending(false);
    }
  };

  const onSubmit = (event: React.FormEvent) => {
    event.preventDefault();
    if (sending) return;
    if (step < LAST_STEP) {
      const found = checkStep(step, values);
      setProblems(found);
      if (Object.keys(found).length === 0) setStep(step + 1);
      return;
    }
    void send();
  };

  if (finished) {
    return <SetupFinished summary={finished} onSignIn={() => void host.go('login')} />;
  }

  const form: SetupForm = { values, problems, set };
  return (
    <AuthLayout
      mode="sign-up"
      title="Set up Corbellane"
      subtitle={`Step ${step + 1} of 4: ${SETUP_STEPS[step]}`}
      error={error}
      above={<SetupProgress step={step} />}
    >
      <form noValidate onSubmit={onSubmit} className="space-y-4">
        {step === 0 && <CompanyStep form={form} />}
        {step === 1 && (
          <OwnerStep
            form={form}
            tokenRequired={tokenRequired}
            showPassword={showPassword}
            onTogglePassword={() => setShowPassword((s) => !s)}
          />
        )}
        {step === 2 && <TaxStep form={form} />}
        {step === 3 && <ReviewStep values={values} />}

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
            {step < LAST_STEP ? (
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

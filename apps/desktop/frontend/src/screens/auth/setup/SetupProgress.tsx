import { SETUP_STEPS } from '../setupWizard';

/** Four segments, filled up to and including the current step. */
export function SetupProgress({ step }: { step: number }) {
  return (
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
}

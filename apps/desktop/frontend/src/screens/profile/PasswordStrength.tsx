import { Check } from 'lucide-react';
import { useMemo } from 'react';
import { PASSWORD_RULES, STRENGTH_LEVELS, passwordStrength } from './passwordStrength';

const MET_COLOUR = '#00b894';

export interface PasswordStrengthProps {
  value: string;
  /** Texts that describe the user: names, e-mail. */
  about?: readonly (string | null | undefined)[];
  id?: string;
}

/** The strength meter and the rule list for a new password; nothing for an empty one. */
export function PasswordStrength({
  value,
  about = [],
  id = 'password-strength',
}: PasswordStrengthProps) {
  const strength = useMemo(() => passwordStrength(value, about), [value, about]);
  if (value === '') return null;
  const level = STRENGTH_LEVELS[strength.score];

  return (
    <div id={id} className="mt-3" data-score={strength.score} data-bits={strength.bits}>
      <div className="flex items-center gap-3">
        <div className="flex flex-1 gap-1" aria-hidden="true">
          {STRENGTH_LEVELS.map((_, index) => (
            <span
              key={index}
              data-testid="strength-bar"
              data-filled={index <= strength.score}
              className="h-1.5 flex-1 rounded-full"
              style={{
                backgroundColor: index <= strength.score ? level.colour : 'var(--border)',
              }}
            />
          ))}
        </div>
        <span
          aria-live="polite"
          className="min-w-20 text-right text-xs font-medium"
          style={{ color: level.colour }}
        >
          {level.label}
        </span>
      </div>
      <ul className="mt-2 grid gap-1">
        {PASSWORD_RULES.map((rule) => {
          const met = strength.rules[rule.id];
          return (
            <li
              key={rule.id}
              data-rule={rule.id}
              data-met={met}
              className={`flex items-center gap-2 text-xs ${met ? 'text-fg' : 'text-muted'}`}
            >
              <span
                aria-hidden="true"
                className="flex size-3.5 shrink-0 items-center justify-center rounded-full"
                style={{ backgroundColor: met ? MET_COLOUR : 'var(--border)' }}
              >
                {met && <Check className="size-2.5 text-white" strokeWidth={3} />}
              </span>
              <span>
                {rule.label}
                <span className="sr-only">{met ? ': met' : ': not met yet'}</span>
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

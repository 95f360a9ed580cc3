import { Eye, EyeOff } from 'lucide-react';
import { forwardRef, type InputHTMLAttributes } from 'react';
import { authInput } from './AuthLayout';

export interface PasswordInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'type'> {
  shown: boolean;
  onToggle?: () => void;
}

/** A password input with an optional show/hide button. */
export const PasswordInput = forwardRef<HTMLInputElement, PasswordInputProps>(
  function PasswordInput({ shown, onToggle, className = '', ...rest }, ref) {
    return (
      <div className="relative">
        <input
          {...rest}
          ref={ref}
          type={shown ? 'text' : 'password'}
          className={`${authInput} ${onToggle ? 'pr-11' : ''} ${className}`}
        />
        {onToggle && (
          <button
            type="button"
            onClick={onToggle}
            aria-label={shown ? 'Hide password' : 'Show password'}
            title={shown ? 'Hide password' : 'Show password'}
            className="absolute inset-y-0 right-0 flex w-11 items-center justify-center text-[var(--auth-muted)] hover:text-[var(--auth-fg)]"
          >
            {shown ? (
              <EyeOff aria-hidden="true" className="size-4" />
            ) : (
              <Eye aria-hidden="true" className="size-4" />
            )}
          </button>
        )}
      </div>
    );
  },
);

import { useEffect, useState, type InputHTMLAttributes } from 'react';
import { cleanNumberText, numberDisplay, type NumberKind } from '../format/money';

export interface NumberFieldProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'value' | 'onChange' | 'type'
> {
  value: number;
  onChange: (value: number) => void;
  kind?: NumberKind;
}

/** An input for one plain number, grouped the en-US way when not focused. */
export function NumberField({ value, onChange, kind = 'float', ...rest }: NumberFieldProps) {
  const [focused, setFocused] = useState(false);
  const [text, setText] = useState(() => numberDisplay(value, kind));

  useEffect(() => {
    if (!focused) setText(numberDisplay(value, kind));
  }, [focused, value, kind]);

  return (
    <input
      {...rest}
      type="text"
      inputMode={kind === 'float' ? 'decimal' : 'numeric'}
      autoComplete="off"
      value={text}
      onFocus={(e) => {
        setFocused(true);
        rest.onFocus?.(e);
      }}
      onChange={(e) => {
        const cleaned = cleanNumberText(e.target.value, kind);
        setText(cleaned.text);
        onChange(cleaned.value);
      }}
      onBlur={(e) => {
        setFocused(false);
        setText(numberDisplay(value, kind));
        rest.onBlur?.(e);
      }}
    />
  );
}

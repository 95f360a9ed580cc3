import { useEffect, useRef, useState, type InputHTMLAttributes, type KeyboardEvent } from 'react';
import { DEFAULT_ENTRY_CURRENCY, groupedMoneyText, moneyText, parseMoney } from '../format/money';
import type { Money } from '../types';

export interface MoneyFieldProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'value' | 'onChange' | 'type'
> {
  value: Money | null | undefined;
  onChange: (money: Money) => void;
  fallbackCurrency?: string;
  placeholder?: string;
  onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void;
  /**
   * Show the amount with thousands separators while the field has no focus ("45,000"); focused,
   * it shows the plain text for editing. For grids where amounts are read more than typed.
   */
  grouped?: boolean;
}

/**
 * An input for one Money. Shows the exact editable text of the amount; while focused the user's
 * text is kept as typed and every readable edit is reported in the field's currency.
 */
export function MoneyField({
  value,
  onChange,
  fallbackCurrency,
  placeholder = '0',
  className = '',
  grouped = false,
  ...rest
}: MoneyFieldProps) {
  const currency = value?.currency || fallbackCurrency || DEFAULT_ENTRY_CURRENCY;
  const shown = grouped ? groupedMoneyText : moneyText;
  const [focused, setFocused] = useState(false);
  const [text, setText] = useState(() => shown(value?.amount ?? 0, currency));
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!focused) setText(shown(value?.amount ?? 0, currency));
  }, [focused, value?.amount, currency, shown]);

  return (
    <input
      {...rest}
      ref={inputRef}
      type="text"
      inputMode="decimal"
      autoComplete="off"
      placeholder={placeholder}
      className={`tabular text-right ${className}`}
      value={text}
      onFocus={(e) => {
        setFocused(true);
        if (grouped) {
          const plain = moneyText(parseMoney(text, currency) ?? 0, currency);
          if (plain !== text) {
            setText(plain);
            e.currentTarget.value = plain;
          }
        }
        e.currentTarget.select();
        rest.onFocus?.(e);
      }}
      onChange={(e) => {
        const typed = e.target.value;
        setText(typed);
        const amount = parseMoney(typed, currency);
        if (amount !== null) onChange({ amount, currency });
      }}
      onBlur={(e) => {
        const amount = parseMoney(text, currency) ?? 0;
        setFocused(false);
        setText(shown(amount, currency));
        if (amount !== (value?.amount ?? 0) || currency !== value?.currency) {
          onChange({ amount, currency });
        }
        rest.onBlur?.(e);
      }}
    />
  );
}

// The wizard's values as the steps edit them, and the text input every step is made of.
import { useCallback, useState, type InputHTMLAttributes } from 'react';
import { authInput } from '../AuthLayout';
import { describedBy } from '../Field';
import { INITIAL_SETUP_VALUES, type Problems, type SetupValues } from '../setupWizard';

type TextKey = {
  [K in keyof SetupValues]: SetupValues[K] extends string ? K : never;
}[keyof SetupValues];

export interface SetupForm {
  values: SetupValues;
  problems: Problems;
  set: <K extends keyof SetupValues>(key: K, value: SetupValues[K]) => void;
}

/** The values, kept across the steps (a step that is left and opened again shows them). */
export function useSetupValues() {
  const [values, setValues] = useState<SetupValues>(INITIAL_SETUP_VALUES);
  const set = useCallback(
    <K extends keyof SetupValues>(key: K, value: SetupValues[K]) =>
      setValues((v) => ({ ...v, [key]: value })),
    [],
  );
  return { values, set };
}

export interface SetupInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'form'> {
  id: string;
  form: SetupForm;
  field: TextKey;
  /** The key of the problem shown under this input (a server field path). */
  problemKey?: string;
  hint?: string;
}

export function SetupInput({ id, form, field, problemKey, hint, ...extra }: SetupInputProps) {
  return (
    <input
      id={id}
      className={authInput}
      {...extra}
      {...describedBy(id, hint, problemKey ? form.problems[problemKey] : undefined)}
      name={field}
      value={form.values[field]}
      onChange={(e) => form.set(field, e.target.value)}
    />
  );
}

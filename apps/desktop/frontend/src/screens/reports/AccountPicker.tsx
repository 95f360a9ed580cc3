import { useMemo } from 'react';
import { SearchableSelect, useLocalList, type SelectOption } from '../../lib/records';

const byCode = new Intl.Collator(undefined, { numeric: true });

/** Active accounts of the local list, labelled by code and name, in code order. */
export function accountOptions(accounts: readonly Record<string, unknown>[]): SelectOption[] {
  return accounts
    .filter((a) => a.is_active !== false && a.id !== undefined && a.id !== null)
    .map((a) => ({
      value: String(a.id),
      label: `${String(a.code ?? '')} ${String(a.name ?? '')}`,
      code: String(a.code ?? ''),
    }))
    .sort((a, b) => byCode.compare(a.code, b.code))
    .map(({ value, label }) => ({ value, label }));
}

/** The general ledger's account choice: the shared searchable select over local accounts. */
export function AccountPicker({
  id,
  value,
  onChange,
}: {
  id: string;
  value: string | null;
  onChange: (value: string | null) => void;
}) {
  const accounts = useLocalList('accounts');
  const options = useMemo(() => accountOptions(accounts.data ?? []), [accounts.data]);
  return (
    <SearchableSelect
      id={id}
      value={value}
      onChange={onChange}
      options={options}
      placeholder="Choose an account…"
    />
  );
}

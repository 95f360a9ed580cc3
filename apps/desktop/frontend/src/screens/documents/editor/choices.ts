// Choices offered by the document editors, from the local lists of master data (active records
// only), and lookups over the whole lists.
import { useMemo } from 'react';
import { taxRateLabel } from '../../../lib/format/money';
import { asText, useLocalList, type Row, type SelectOption } from '../../../lib/records';

const NONE: Row[] = [];

/** `is_active` false keeps a record out of every choice; absent counts as active. */
export function isActive(record: Row): boolean {
  const flag = record.is_active;
  return !(flag === false || flag === 0 || flag === 'false' || flag === '0');
}

export function contactOptions(contacts: readonly Row[], kinds: readonly string[] | null) {
  return contacts
    .filter((c) => isActive(c) && (kinds === null || kinds.includes(asText(c.kind))))
    .map((c): SelectOption => ({ value: asText(c.id), label: asText(c.name) }));
}

export function itemOptions(items: readonly Row[]) {
  return items.filter(isActive).map((i): SelectOption => ({
    value: asText(i.id),
    label: asText(i.name),
    hint: asText(i.sku) || undefined,
  }));
}

export function taxOptions(rates: readonly Row[]) {
  return rates.filter(isActive).map((r): SelectOption => ({
    value: asText(r.id),
    label: taxRateLabel({ name: asText(r.name), rate_bps: Number(r.rate_bps) || 0 }),
  }));
}

export function accountOptions(accounts: readonly Row[], type: string | null = null) {
  return accounts
    .filter((a) => isActive(a) && (type === null || asText(a.type) === type))
    .map((a): SelectOption => ({
      value: asText(a.id),
      label: `${asText(a.code)} ${asText(a.name)}`,
    }));
}

export function byId(list: readonly Row[]): Map<string, Row> {
  const map = new Map<string, Row>();
  for (const r of list) map.set(asText(r.id), r);
  return map;
}

/** The local lists an editor chooses from. */
export function useMasterData() {
  const contacts = useLocalList('contacts').data ?? NONE;
  const items = useLocalList('items').data ?? NONE;
  const taxRates = useLocalList('tax_rates').data ?? NONE;
  const accounts = useLocalList('accounts').data ?? NONE;
  return useMemo(
    () => ({ contacts, items, taxRates, accounts }),
    [contacts, items, taxRates, accounts],
  );
}

/** The label a select shows for a chosen value, for the detail of queued commands. */
export function optionLabel(options: readonly SelectOption[], value: string | null | undefined) {
  if (!value) return undefined;
  return options.find((o) => o.value === value)?.label || undefined;
}

// The journal editor's reads and writes of the local copy of the books.
import { LocalCreate, LocalDelete, LocalUpdate } from '../../lib/bridge';
import { DEFAULT_ENTRY_CURRENCY } from '../../lib/format/money';
import { asText, useLocalList, type Row } from '../../lib/records';
import type { SaveStep } from './journalModel';

export const NONE: Row[] = [];

/** The company's base currency from the local copy, for the amounts of a new entry. */
export function useBaseCurrency(): string {
  const companies = useLocalList('companies').data ?? NONE;
  const code = asText(companies[0]?.base_currency);
  return /^[A-Z]{3}$/.test(code) ? code : DEFAULT_ENTRY_CURRENCY;
}

export async function runStep(step: SaveStep): Promise<void> {
  if (step.op === 'create') await LocalCreate(step.model, step.id, step.fields);
  else if (step.op === 'update') await LocalUpdate(step.model, step.id, step.fields);
  else await LocalDelete(step.model, step.id);
}

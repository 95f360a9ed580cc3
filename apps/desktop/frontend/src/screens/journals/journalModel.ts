// A journal entry as the editor keeps it (a header and its lines), the checks that keep unbalanced
// entries out of the books, and the local-store writes that save it. Amounts are minor units of
// the entry's one currency.
import { formatMoney } from '../../lib/format/money';
import { asText, type Row } from '../../lib/records';
import { randomUUID } from '../../lib/uuid';

export interface JournalHeader {
  reference: string;
  entry_date: string;
  memo: string;
}

export interface JournalLine {
  /** React key; stays with the line while it is edited. */
  key: number;
  /** The line's record id: kept from the store, or made when the line is added. */
  id: string;
  account_id: string | null;
  /** A contact chosen on the record pages; kept as it is. */
  contact_id: string;
  description: string;
  debit: number;
  credit: number;
}

let nextKey = 1;

export function newJournalLine(): JournalLine {
  return {
    key: nextKey++,
    id: randomUUID(),
    account_id: null,
    contact_id: '',
    description: '',
    debit: 0,
    credit: 0,
  };
}

/** A line the user has not started: it is neither checked nor saved. */
export function isBlankLine(line: JournalLine): boolean {
  return (
    !line.account_id && line.debit === 0 && line.credit === 0 && line.description.trim() === ''
  );
}

export interface JournalTotals {
  debit: number;
  credit: number;
  /** Debits minus credits: 0 when the entry balances. */
  difference: number;
}

export function journalTotals(lines: readonly JournalLine[]): JournalTotals {
  let debit = 0;
  let credit = 0;
  for (const line of lines) {
    debit += line.debit;
    credit += line.credit;
  }
  return { debit, credit, difference: debit - credit };
}

/** A new line carrying the amount that balances the entry, on the side that is short. */
export function balancingLine(difference: number): JournalLine {
  const line = newJournalLine();
  if (difference > 0) line.credit = difference;
  if (difference < 0) line.debit = -difference;
  return line;
}

/** A line is on one side: an amount typed on one side clears the other. */
export function withAmount(
  line: JournalLine,
  side: 'debit' | 'credit',
  amount: number,
): Pick<JournalLine, 'debit' | 'credit'> {
  return side === 'debit'
    ? { debit: amount, credit: amount ? 0 : line.credit }
    : { credit: amount, debit: amount ? 0 : line.debit };
}

/** "Balanced", or by how much and on which side the entry is short. */
export function balanceText(difference: number, currency: string): string {
  if (difference === 0) return 'Balanced';
  const side = difference > 0 ? 'credits' : 'debits';
  return `Out of balance by ${formatMoney({ amount: Math.abs(difference), currency })} (${side} short)`;
}

/**
 * What stands between the entry and saving it, in the order a user would fix it; none when it
 * can be saved. Blank lines are left out and not numbered.
 */
export function journalProblems(
  header: JournalHeader,
  lines: readonly JournalLine[],
  currency: string,
): string[] {
  const problems: string[] = [];
  if (header.entry_date.trim() === '') problems.push('Enter the entry date.');
  const used = lines.filter((line) => !isBlankLine(line));
  used.forEach((line, index) => {
    const name = `Line ${index + 1}`;
    if (line.debit < 0 || line.credit < 0) problems.push(`${name}: amounts cannot be negative.`);
    else if (line.debit > 0 && line.credit > 0)
      problems.push(`${name}: enter a debit or a credit, not both.`);
    else if (line.debit === 0 && line.credit === 0)
      problems.push(`${name}: enter a debit or a credit.`);
    if (!line.account_id) problems.push(`${name}: choose an account.`);
  });
  const totals = journalTotals(used);
  if (totals.debit <= 0 || totals.credit <= 0) {
    problems.push('An entry needs at least one debit and one credit.');
  } else if (totals.difference !== 0) {
    const gap = formatMoney({ amount: Math.abs(totals.difference), currency });
    problems.push(
      `Debits and credits differ by ${gap}. The entry can be saved once they are equal.`,
    );
  }
  return problems;
}

// ---- from the local store ---------------------------------------------------------------

function amountOf(value: unknown): { amount: number; currency: string } | null {
  if (!value || typeof value !== 'object') return null;
  const m = value as { amount?: unknown; currency?: unknown };
  const amount = Number(m.amount);
  if (!Number.isFinite(amount)) return null;
  return { amount, currency: typeof m.currency === 'string' ? m.currency : '' };
}

function positionOf(row: Row): number {
  const p = Number(row.position);
  return Number.isFinite(p) ? p : Number.MAX_SAFE_INTEGER;
}

/** The entry's lines from the whole local list, in their saved order. */
export function linesOfEntry(allLines: readonly Row[], entryId: string): Row[] {
  return allLines
    .filter((row) => asText(row.journal_entry_id) === entryId)
    .sort(
      (a, b) =>
        positionOf(a) - positionOf(b) ||
        asText(a.created_at).localeCompare(asText(b.created_at)) ||
        asText(a.id).localeCompare(asText(b.id)),
    );
}

/** The currency an entry is kept in: its lines', else the company's. */
export function entryCurrency(lines: readonly Row[], fallback: string): string {
  for (const row of lines) {
    const money = amountOf(row.debit) ?? amountOf(row.credit);
    if (money?.currency) return money.currency;
  }
  return fallback;
}

export function lineFromRecord(row: Row): JournalLine {
  return {
    key: nextKey++,
    id: asText(row.id),
    account_id: asText(row.account_id) || null,
    contact_id: asText(row.contact_id),
    description: asText(row.memo),
    debit: amountOf(row.debit)?.amount ?? 0,
    credit: amountOf(row.credit)?.amount ?? 0,
  };
}

export function headerFromRecord(row: Row | null | undefined): JournalHeader {
  return {
    reference: asText(row?.reference),
    entry_date: asText(row?.entry_date).slice(0, 10),
    memo: asText(row?.memo),
  };
}

/** Entries the server wrote for a posted document change only by voiding that document. */
export function isPostedFromDocument(entry: Row | null | undefined): boolean {
  return asText(entry?.source_id) !== '';
}

// ---- saving -----------------------------------------------------------------------------

export type SaveStep =
  | { op: 'create' | 'update'; model: 'journal_entries' | 'journal_lines'; id: string; fields: Row }
  | { op: 'delete'; model: 'journal_lines'; id: string };

export interface SavePlanInput {
  entryId: string;
  /** The entry is already in the local store. */
  entryStored: boolean;
  header: JournalHeader;
  lines: readonly JournalLine[];
  currency: string;
  /** Ids of this entry's lines that are in the local store. */
  storedLineIds: ReadonlySet<string>;
}

/**
 * The local writes that save the entry: the entry first (its lines point to it), then each line
 * in order, then the removal of stored lines no longer in the grid. Every write lands in the
 * outbox, so the whole entry reaches the server in one push and is checked there as one.
 */
export function savePlan(input: SavePlanInput): SaveStep[] {
  const { entryId, header, currency } = input;
  const steps: SaveStep[] = [];
  const entryFields: Row = {
    reference: header.reference.trim(),
    entry_date: header.entry_date,
    memo: header.memo,
  };
  if (input.entryStored) {
    steps.push({ op: 'update', model: 'journal_entries', id: entryId, fields: entryFields });
  } else {
    steps.push({
      op: 'create',
      model: 'journal_entries',
      id: entryId,
      fields: { ...entryFields, source_type: '', source_id: '', reverses_id: '' },
    });
  }
  const kept = input.lines.filter((line) => !isBlankLine(line));
  kept.forEach((line, position) => {
    steps.push({
      op: input.storedLineIds.has(line.id) ? 'update' : 'create',
      model: 'journal_lines',
      id: line.id,
      fields: {
        journal_entry_id: entryId,
        account_id: line.account_id ?? '',
        contact_id: line.contact_id,
        debit: { amount: line.debit, currency },
        credit: { amount: line.credit, currency },
        memo: line.description.trim(),
        position,
      },
    });
  });
  const keptIds = new Set(kept.map((line) => line.id));
  for (const id of input.storedLineIds) {
    if (!keptIds.has(id)) steps.push({ op: 'delete', model: 'journal_lines', id });
  }
  return steps;
}

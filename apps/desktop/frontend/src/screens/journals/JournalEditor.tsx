// The journal entry editor: date, reference and memo, a grid of lines (account, description,
// debit, credit) with running totals, saved to the local store only once debits equal credits.
import { useQueryClient } from '@tanstack/react-query';
import { useNavigate, useParams } from '@tanstack/react-router';
import { ArrowLeft, Lock, Plus, Save, X } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { LocalCreate, LocalDelete, LocalUpdate } from '../../lib/bridge';
import { ErrorNotice } from '../../lib/documents';
import { today } from '../../lib/format/dates';
import { DEFAULT_ENTRY_CURRENCY, formatMoney } from '../../lib/format/money';
import {
  asText,
  inputClass,
  markModelStale,
  SearchableSelect,
  useLocalList,
  useLocalRecord,
  type Row,
} from '../../lib/records';
import { MoneyField } from '../../lib/ui/MoneyField';
import { PageHeader } from '../../lib/ui/PageHeader';
import { randomUUID } from '../../lib/uuid';
import { Spinner } from '../../lib/ui/Spinner';
import { accountOptions } from '../documents/editor/choices';
import {
  entryCurrency,
  headerFromRecord,
  isPostedFromDocument,
  journalProblems,
  journalTotals,
  lineFromRecord,
  linesOfEntry,
  newJournalLine,
  savePlan,
  type JournalHeader,
  type JournalLine,
  type SaveStep,
} from './journalModel';
import { JOURNAL_LIST_PATH } from './paths';
import { buttonClass, labelClass, primaryButtonClass } from '../../lib/ui/form';

const NONE: Row[] = [];

/** The company's base currency from the local copy, for the amounts of a new entry. */
function useBaseCurrency(): string {
  const companies = useLocalList('companies').data ?? NONE;
  const code = asText(companies[0]?.base_currency);
  return /^[A-Z]{3}$/.test(code) ? code : DEFAULT_ENTRY_CURRENCY;
}

async function runStep(step: SaveStep): Promise<void> {
  if (step.op === 'create') await LocalCreate(step.model, step.id, step.fields);
  else if (step.op === 'update') await LocalUpdate(step.model, step.id, step.fields);
  else await LocalDelete(step.model, step.id);
}

export function NewJournalEntryPage() {
  return <JournalEditor id="" />;
}

export function EditJournalEntryPage() {
  const params = useParams({ strict: false }) as { id?: string };
  return <JournalEditor id={params.id ?? ''} />;
}

function JournalEditor({ id }: { id: string }) {
  const entry = useLocalRecord('journal_entries', id);
  const allLines = useLocalList('journal_lines');
  const baseCurrency = useBaseCurrency();
  const answered = id === '' || ((entry.isFetched || entry.isError) && !allLines.isLoading);
  if (!answered) return <p className="text-sm text-fg-2">Loading…</p>;
  // Without its stored lines an entry cannot be edited safely: saving would write them again.
  if (id !== '' && allLines.isError) {
    return (
      <div className="space-y-4">
        <PageHeader title="Journal entry" />
        <ErrorNotice error="The lines of this journal entry could not be read from the local copy of the books." />
        <BackButton />
      </div>
    );
  }
  if (id !== '' && !entry.data) {
    return (
      <div className="space-y-4">
        <PageHeader title="Journal entry" />
        <ErrorNotice error="This journal entry is not in the local copy of the books." />
        <BackButton />
      </div>
    );
  }
  const lines = id === '' ? NONE : linesOfEntry(allLines.data ?? NONE, id);
  return (
    <JournalForm
      key={id}
      id={id}
      entry={entry.data ?? null}
      storedLines={lines}
      currency={entryCurrency(lines, baseCurrency)}
    />
  );
}

function BackButton() {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      className={buttonClass}
      onClick={() => void navigate({ to: JOURNAL_LIST_PATH })}
    >
      <ArrowLeft aria-hidden="true" className="size-4" />
      Back
    </button>
  );
}

interface JournalFormProps {
  id: string;
  entry: Row | null;
  storedLines: Row[];
  currency: string;
}

function JournalForm({ id, entry, storedLines, currency }: JournalFormProps) {
  const ids = useId();
  const navigate = useNavigate();
  const client = useQueryClient();
  const accounts = useLocalList('accounts').data ?? NONE;
  const accountChoices = useMemo(() => accountOptions(accounts), [accounts]);
  const locked = isPostedFromDocument(entry);

  // The form starts from the store once; later re-reads of the lists do not overwrite typing.
  const [entryId] = useState(() => id || randomUUID());
  const [entryStored, setEntryStored] = useState(id !== '');
  const [storedIds, setStoredIds] = useState<Set<string>>(
    () => new Set(storedLines.map((row) => asText(row.id))),
  );
  const [header, setHeader] = useState<JournalHeader>(() =>
    entry ? headerFromRecord(entry) : { reference: '', entry_date: today(), memo: '' },
  );
  const [lines, setLines] = useState<JournalLine[]>(() =>
    storedLines.length > 0 ? storedLines.map(lineFromRecord) : [newJournalLine(), newJournalLine()],
  );
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const totals = journalTotals(lines);
  const problems = journalProblems(header, lines, currency);
  const canSave = !locked && !saving && problems.length === 0;

  const setField = (key: keyof JournalHeader) => (value: string) =>
    setHeader((h) => ({ ...h, [key]: value }));
  const updateLine = (key: number, change: Partial<JournalLine>) =>
    setLines((all) => all.map((line) => (line.key === key ? { ...line, ...change } : line)));

  // A new line offers the amount that balances the entry, on the side that is short.
  const [focusKey, setFocusKey] = useState<number | null>(null);
  const addLine = () => {
    const line = newJournalLine();
    if (totals.difference > 0) line.credit = totals.difference;
    if (totals.difference < 0) line.debit = -totals.difference;
    setLines((all) => [...all, line]);
    setFocusKey(line.key);
  };
  const gridRef = useRef<HTMLTableElement>(null);
  useEffect(() => {
    if (focusKey === null) return;
    gridRef.current
      ?.querySelector<HTMLInputElement>(
        `[data-line="${focusKey}"] button, [data-line="${focusKey}"] input`,
      )
      ?.focus();
    setFocusKey(null);
  }, [focusKey]);

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    setError(null);
    const steps = savePlan({
      entryId,
      entryStored,
      header,
      lines,
      currency,
      storedLineIds: storedIds,
    });
    // Each write that lands is remembered, so saving again after a failure finishes the job
    // instead of creating lines twice.
    const stored = new Set(storedIds);
    try {
      for (const step of steps) {
        await runStep(step);
        if (step.model === 'journal_entries') setEntryStored(true);
        else if (step.op === 'delete') stored.delete(step.id);
        else stored.add(step.id);
      }
    } catch (e) {
      setStoredIds(stored);
      setError(
        `The entry was not saved completely: ${e instanceof Error ? e.message : String(e)}. Save again to finish.`,
      );
      setSaving(false);
      return;
    } finally {
      markModelStale(client, 'journal_entries');
      markModelStale(client, 'journal_lines');
    }
    setSaving(false);
    void navigate({ to: JOURNAL_LIST_PATH });
  };

  const title = id === '' ? 'New journal entry' : `Journal entry ${header.reference}`.trim();
  return (
    <div className="space-y-4">
      <PageHeader
        title={title}
        description="Debits must equal credits before the entry can be saved."
        actions={<BackButton />}
      />
      {locked && (
        <div
          role="note"
          className="flex items-start gap-2 rounded-[var(--radius)] border border-line bg-surface-2 px-3 py-2 text-sm text-fg-2"
        >
          <Lock aria-hidden="true" className="mt-0.5 size-4 shrink-0" />
          <span>
            This entry was posted from a document, so it cannot be edited here. To correct it, void
            the document.
          </span>
        </div>
      )}
      <ErrorNotice error={error} />

      <form
        className="space-y-4"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
        onKeyDown={(e) => {
          if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
            e.preventDefault();
            void save();
          }
        }}
      >
        <div className="grid grid-cols-1 gap-4 md:grid-cols-[12rem_16rem_1fr]">
          <div>
            <label htmlFor={`${ids}-date`} className={labelClass}>
              Date
            </label>
            <input
              id={`${ids}-date`}
              type="date"
              required
              className={inputClass}
              value={header.entry_date}
              disabled={locked}
              onChange={(e) => setField('entry_date')(e.target.value)}
            />
          </div>
          <div>
            <label htmlFor={`${ids}-ref`} className={labelClass}>
              Reference
            </label>
            <input
              id={`${ids}-ref`}
              type="text"
              maxLength={100}
              className={inputClass}
              placeholder="JE-001"
              value={header.reference}
              disabled={locked}
              onChange={(e) => setField('reference')(e.target.value)}
            />
          </div>
          <div>
            <label htmlFor={`${ids}-memo`} className={labelClass}>
              Memo
            </label>
            <input
              id={`${ids}-memo`}
              type="text"
              maxLength={4000}
              className={inputClass}
              placeholder="What this entry records"
              value={header.memo}
              disabled={locked}
              onChange={(e) => setField('memo')(e.target.value)}
            />
          </div>
        </div>

        <div className="overflow-x-auto rounded-[var(--radius)] border border-line">
          <table ref={gridRef} className="w-full min-w-[40rem] text-sm" aria-label="Journal lines">
            <thead className="bg-surface-2 text-left text-xs font-medium text-fg-2">
              <tr>
                <th className="w-[32%] px-2 py-2">Account</th>
                <th className="px-2 py-2">Description</th>
                <th className="w-40 px-2 py-2 text-right">Debit</th>
                <th className="w-40 px-2 py-2 text-right">Credit</th>
                <th className="w-10 px-2 py-2">
                  <span className="sr-only">Remove</span>
                </th>
              </tr>
            </thead>
            <tbody className="divide-y divide-line">
              {lines.map((line) => (
                <tr key={line.key} data-line={line.key} data-testid="journal-line">
                  <td className="px-2 py-1.5">
                    <SearchableSelect
                      aria-label="Account"
                      value={line.account_id}
                      options={accountChoices}
                      placeholder="Choose account…"
                      disabled={locked}
                      onChange={(account_id) => updateLine(line.key, { account_id })}
                    />
                  </td>
                  <td className="px-2 py-1.5">
                    <input
                      aria-label="Description"
                      type="text"
                      maxLength={2000}
                      className={inputClass}
                      value={line.description}
                      disabled={locked}
                      onChange={(e) => updateLine(line.key, { description: e.target.value })}
                    />
                  </td>
                  <td className="px-2 py-1.5">
                    <MoneyField
                      grouped
                      aria-label="Debit"
                      className={inputClass}
                      value={{ amount: line.debit, currency }}
                      fallbackCurrency={currency}
                      disabled={locked}
                      // A line is on one side: a debit typed clears the credit.
                      onChange={(m) =>
                        updateLine(line.key, {
                          debit: m.amount,
                          credit: m.amount ? 0 : line.credit,
                        })
                      }
                    />
                  </td>
                  <td className="px-2 py-1.5">
                    <MoneyField
                      grouped
                      aria-label="Credit"
                      className={inputClass}
                      value={{ amount: line.credit, currency }}
                      fallbackCurrency={currency}
                      disabled={locked}
                      onChange={(m) =>
                        updateLine(line.key, { credit: m.amount, debit: m.amount ? 0 : line.debit })
                      }
                    />
                  </td>
                  <td className="px-2 py-1.5">
                    {!locked && lines.length > 1 && (
                      <button
                        type="button"
                        aria-label="Remove line"
                        title="Remove line"
                        onClick={() => setLines((all) => all.filter((l) => l.key !== line.key))}
                        className="rounded-md p-1 text-muted hover:bg-hover hover:text-danger"
                      >
                        <X aria-hidden="true" className="size-4" />
                      </button>
                    )}
                  </td>
                </tr>
              ))}
            </tbody>
            <tfoot className="border-t border-line bg-surface-2 font-semibold text-fg">
              <tr>
                <td className="px-2 py-2" colSpan={2}>
                  Total
                </td>
                <td className="px-2 py-2 text-right tabular" data-testid="total-debit">
                  {formatMoney({ amount: totals.debit, currency })}
                </td>
                <td className="px-2 py-2 text-right tabular" data-testid="total-credit">
                  {formatMoney({ amount: totals.credit, currency })}
                </td>
                <td />
              </tr>
            </tfoot>
          </table>
        </div>

        <div className="flex flex-wrap items-start justify-between gap-3">
          {!locked ? (
            <button type="button" className={buttonClass} onClick={addLine}>
              <Plus aria-hidden="true" className="size-4" />
              Add line
            </button>
          ) : (
            <span />
          )}
          <BalanceLine difference={totals.difference} currency={currency} />
        </div>

        {!locked && (
          <div className="sticky bottom-0 flex flex-wrap items-center justify-end gap-3 border-t border-line bg-page py-3">
            {problems.length > 0 && (
              <p className="mr-auto text-sm text-fg-2" data-testid="journal-problem">
                {problems[0]}
              </p>
            )}
            <button type="submit" className={primaryButtonClass} disabled={!canSave}>
              {saving ? <Spinner /> : <Save aria-hidden="true" className="size-4" />}
              {saving ? 'Saving…' : 'Save entry'}
            </button>
          </div>
        )}
      </form>
    </div>
  );
}

function BalanceLine({ difference, currency }: { difference: number; currency: string }) {
  if (difference === 0) {
    return (
      <p className="text-sm font-medium text-success" data-testid="journal-balance">
        Balanced
      </p>
    );
  }
  const side = difference > 0 ? 'credits' : 'debits';
  return (
    <p className="text-sm font-medium text-danger" data-testid="journal-balance">
      Out of balance by {formatMoney({ amount: Math.abs(difference), currency })} ({side} short)
    </p>
  );
}

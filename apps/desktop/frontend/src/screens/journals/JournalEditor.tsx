// The journal entry editor: date, reference and memo, a grid of lines (account, description,
// debit, credit) with running totals, saved to the local store only once debits equal credits.
import { useParams } from '@tanstack/react-router';
import { Lock, Plus, Save } from 'lucide-react';
import { useMemo } from 'react';
import { ErrorNotice } from '../../lib/documents';
import { useLocalList, useLocalRecord } from '../../lib/records';
import { PageHeader } from '../../lib/ui/PageHeader';
import { Spinner } from '../../lib/ui/Spinner';
import { buttonClass, primaryButtonClass } from '../../lib/ui/form';
import { accountOptions } from '../documents/editor/choices';
import { BackButton } from './BackButton';
import { JournalHeaderFields } from './JournalHeaderFields';
import { JournalLinesTable } from './JournalLinesTable';
import { NONE, useBaseCurrency } from './journalData';
import { balanceText, entryCurrency, linesOfEntry } from './journalModel';
import { useJournalForm, type JournalFormInput } from './useJournalForm';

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
      <Unavailable error="The lines of this journal entry could not be read from the local copy of the books." />
    );
  }
  if (id !== '' && !entry.data) {
    return <Unavailable error="This journal entry is not in the local copy of the books." />;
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

function Unavailable({ error }: { error: string }) {
  return (
    <div className="space-y-4">
      <PageHeader title="Journal entry" />
      <ErrorNotice error={error} />
      <BackButton />
    </div>
  );
}

function JournalForm(props: JournalFormInput) {
  const { id, currency } = props;
  const form = useJournalForm(props);
  const { locked, totals, problems, saving } = form;
  const accounts = useLocalList('accounts').data ?? NONE;
  const accountChoices = useMemo(() => accountOptions(accounts), [accounts]);

  const title = id === '' ? 'New journal entry' : `Journal entry ${form.header.reference}`.trim();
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
      <ErrorNotice error={form.error} />

      <form
        className="space-y-4"
        onSubmit={(e) => {
          e.preventDefault();
          void form.save();
        }}
        onKeyDown={(e) => {
          if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
            e.preventDefault();
            void form.save();
          }
        }}
      >
        <JournalHeaderFields header={form.header} locked={locked} onChange={form.setField} />

        <JournalLinesTable
          gridRef={form.gridRef}
          lines={form.lines}
          totals={totals}
          currency={currency}
          accountChoices={accountChoices}
          locked={locked}
          onChange={form.updateLine}
          onRemove={form.removeLine}
        />

        <div className="flex flex-wrap items-start justify-between gap-3">
          {!locked ? (
            <button type="button" className={buttonClass} onClick={form.addLine}>
              <Plus aria-hidden="true" className="size-4" />
              Add line
            </button>
          ) : (
            <span />
          )}
          <p
            className={`text-sm font-medium ${totals.difference === 0 ? 'text-success' : 'text-danger'}`}
            data-testid="journal-balance"
          >
            {balanceText(totals.difference, currency)}
          </p>
        </div>

        {!locked && (
          <div className="sticky bottom-0 flex flex-wrap items-center justify-end gap-3 border-t border-line bg-page py-3">
            {problems.length > 0 && (
              <p className="mr-auto text-sm text-fg-2" data-testid="journal-problem">
                {problems[0]}
              </p>
            )}
            <button type="submit" className={primaryButtonClass} disabled={!form.canSave}>
              {saving ? <Spinner /> : <Save aria-hidden="true" className="size-4" />}
              {saving ? 'Saving…' : 'Save entry'}
            </button>
          </div>
        )}
      </form>
    </div>
  );
}

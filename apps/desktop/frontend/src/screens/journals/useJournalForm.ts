// The journal editor's form: the header and lines as typed, and saving them step by step.
import { useQueryClient } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useRef, useState } from 'react';
import { today } from '../../lib/format/dates';
import { asText, markModelStale, type Row } from '../../lib/records';
import { randomUUID } from '../../lib/uuid';
import { runStep } from './journalData';
import {
  balancingLine,
  headerFromRecord,
  isPostedFromDocument,
  journalProblems,
  journalTotals,
  lineFromRecord,
  newJournalLine,
  savePlan,
  type JournalHeader,
  type JournalLine,
} from './journalModel';
import { JOURNAL_LIST_PATH } from './paths';

export interface JournalFormInput {
  id: string;
  entry: Row | null;
  storedLines: Row[];
  currency: string;
}

export function useJournalForm({ id, entry, storedLines, currency }: JournalFormInput) {
  const navigate = useNavigate();
  const client = useQueryClient();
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
  const removeLine = (key: number) => setLines((all) => all.filter((l) => l.key !== key));

  // A line added is focused once it is drawn: its account, else its first box.
  const [focusKey, setFocusKey] = useState<number | null>(null);
  const addLine = () => {
    const line = balancingLine(totals.difference);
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

  return {
    locked,
    header,
    setField,
    lines,
    updateLine,
    removeLine,
    addLine,
    gridRef,
    totals,
    problems,
    canSave,
    saving,
    error,
    save,
  };
}

import { useQueryClient } from '@tanstack/react-query';
import { Download } from 'lucide-react';
import { useRef, useState, type KeyboardEvent } from 'react';
import { apiClient, downloadToFile } from '../../lib/api';
import { formatNumber } from '../../lib/format/locale';
import { usePermissions } from '../../lib/session';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { PageHeader } from '../../lib/ui/PageHeader';
import { Spinner } from '../../lib/ui/Spinner';
import {
  IMPORT_KINDS,
  SHOWN_PROBLEMS,
  canCheck,
  canImport,
  importButtonLabel,
  importErrorText,
  importedNotice,
  plural,
  readImportResult,
  type ImportKind,
  type ImportResult,
} from './importLogic';
import {
  Card,
  LabelledField,
  buttonClass,
  inputClass,
  primaryButtonClass,
} from '../../lib/ui/form';

export default function ImportScreen() {
  const { can, isLoading } = usePermissions();
  const kinds = IMPORT_KINDS.filter((k) => can(k.permission));
  const [selected, setSelected] = useState(0);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);

  // Nothing is granted while the permissions load; wait rather than show the refusal.
  if (isLoading) {
    return (
      <PageHeader
        title="Import data"
        description="Bring records in from a spreadsheet saved as CSV"
      />
    );
  }
  if (kinds.length === 0) {
    return (
      <>
        <PageHeader title="Import data" description="Bring records in from a spreadsheet" />
        <p className="rounded-[var(--radius)] border border-line bg-surface p-5 text-sm text-fg-2">
          You do not have permission to import data. Ask the owner.
        </p>
      </>
    );
  }

  const index = Math.min(selected, kinds.length - 1);
  const kind = kinds[index];

  const onTabKey = (e: KeyboardEvent) => {
    const moves: Record<string, number> = {
      ArrowRight: index + 1,
      ArrowLeft: index - 1,
      Home: 0,
      End: kinds.length - 1,
    };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const next = (moves[e.key] + kinds.length) % kinds.length;
    setSelected(next);
    tabs.current[next]?.focus();
  };

  return (
    <>
      <PageHeader
        title="Import data"
        description="Bring records in from a spreadsheet saved as CSV"
      />
      <div className="grid max-w-5xl gap-6">
        <div
          role="tablist"
          aria-label="What to import"
          className="flex flex-wrap gap-1 border-b border-line"
          onKeyDown={onTabKey}
        >
          {kinds.map((k, i) => (
            <button
              key={k.id}
              ref={(el) => {
                tabs.current[i] = el;
              }}
              type="button"
              role="tab"
              id={`import-tab-${k.id}`}
              aria-selected={i === index}
              aria-controls="import-panel"
              tabIndex={i === index ? 0 : -1}
              onClick={() => setSelected(i)}
              className={`-mb-px border-b-2 px-3 py-2 text-sm ${
                i === index
                  ? 'border-accent font-medium text-accent'
                  : 'border-transparent text-fg-2 hover:text-fg'
              }`}
            >
              {k.label}
            </button>
          ))}
        </div>
        <div role="tabpanel" id="import-panel" aria-labelledby={`import-tab-${kind.id}`}>
          {/* A new tab starts a fresh form. */}
          <ImportForm key={kind.id} kind={kind} />
        </div>
      </div>
    </>
  );
}

type Sending = 'check' | 'import' | null;

function ImportForm({ kind }: { kind: ImportKind }) {
  const client = useQueryClient();
  const chooser = useRef<HTMLInputElement>(null);
  const [file, setFile] = useState<File | null>(null);
  const [date, setDate] = useState('');
  const [result, setResult] = useState<ImportResult | null>(null);
  const [checked, setChecked] = useState(false);
  const [skipErrors, setSkipErrors] = useState(false);
  const [sending, setSending] = useState<Sending>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const balances = kind.id === 'opening-balances';

  const state = { kind: kind.id, hasFile: file !== null, date, sending: sending !== null };

  const reset = () => {
    setFile(null);
    setResult(null);
    setChecked(false);
    setSkipErrors(false);
    setError(null);
    setNotice(null);
    if (chooser.current) chooser.current.value = '';
  };

  const template = async () => {
    setError(null);
    try {
      await downloadToFile(`/import/${kind.id}/template`, undefined, `${kind.id}-template.csv`);
    } catch (failure) {
      setError(importErrorText(failure));
    }
  };

  const send = async (mode: 'check' | 'import') => {
    if (!file) return;
    setSending(mode);
    setError(null);
    setNotice(null);
    const form = new FormData();
    form.append('file', file, file.name);
    form.append('mode', mode);
    form.append('skip_errors', skipErrors ? 'true' : 'false');
    if (balances) form.append('date', date);
    try {
      const answer = await apiClient.post(`/import/${kind.id}`, form, {
        headers: { 'Content-Type': 'multipart/form-data' },
      });
      const read = readImportResult(answer.data?.data);
      setResult(read);
      if (mode === 'check') setChecked(true);
      if (read.applied) {
        setNotice(importedNotice(read));
        for (const key of kind.refreshes) void client.invalidateQueries({ queryKey: [key] });
      }
    } catch (failure) {
      setError(importErrorText(failure));
    } finally {
      setSending(null);
    }
  };

  const problems = result?.errors ?? [];
  const applied = result?.applied === true;

  return (
    <div className="grid gap-6">
      <Card id="import-kind" title={kind.label}>
        <p className="text-sm text-fg-2">{kind.explanation}</p>
        <p className="mt-2 text-sm text-fg-2">
          <strong className="text-fg">Columns:</strong> {kind.columns}
        </p>
        <p className="mt-2 text-sm text-fg-2">
          Save from Excel with <em>CSV UTF-8</em>. Up to 5,000 rows and 2 MB per file.
        </p>
        <button type="button" className={`${buttonClass} mt-3`} onClick={() => void template()}>
          <Download aria-hidden="true" className="size-4" />
          Download the template
        </button>
      </Card>

      <Card id="import-form">
        <form
          className="grid gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            if (canCheck(state)) void send('check');
          }}
        >
          <div className="grid gap-4 sm:grid-cols-2">
            <LabelledField id="import-file" label="CSV file">
              <input
                ref={chooser}
                id="import-file"
                type="file"
                accept=".csv,text/csv"
                className="block w-full text-sm text-fg-2 file:mr-3 file:rounded-[var(--radius)] file:border file:border-line file:bg-surface file:px-3 file:py-1.5 file:text-sm file:text-fg hover:file:bg-hover"
                onChange={(e) => {
                  setFile(e.target.files?.[0] ?? null);
                  setResult(null);
                  setChecked(false);
                  setSkipErrors(false);
                  setError(null);
                  setNotice(null);
                }}
              />
            </LabelledField>
            {balances && (
              <LabelledField
                id="import-date"
                label="Balances are as at"
                hint="Usually the day before your first entry"
              >
                <input
                  id="import-date"
                  type="date"
                  className={inputClass}
                  value={date}
                  aria-describedby="import-date-hint"
                  onChange={(e) => {
                    setDate(e.target.value);
                    setChecked(false);
                  }}
                />
              </LabelledField>
            )}
          </div>

          {result && problems.length > 0 && !applied && (
            <label className="flex items-start gap-2 text-sm text-fg-2">
              <input
                type="checkbox"
                className="mt-0.5 size-4 accent-[var(--accent)]"
                checked={skipErrors}
                onChange={(e) => setSkipErrors(e.target.checked)}
              />
              Import the rows without problems and leave the others out. Otherwise nothing is
              imported until every row is fixed.
            </label>
          )}

          <div className="flex flex-wrap gap-2">
            {applied ? (
              <button type="button" className={buttonClass} onClick={reset}>
                Import another file
              </button>
            ) : (
              <>
                <button type="submit" className={buttonClass} disabled={!canCheck(state)}>
                  {sending === 'check' && <Spinner />}
                  Check the file
                </button>
                <button
                  type="button"
                  className={primaryButtonClass}
                  disabled={!canImport({ ...state, checked, result, skipErrors })}
                  onClick={() => void send('import')}
                >
                  {sending === 'import' && <Spinner />}
                  {importButtonLabel(result)}
                </button>
              </>
            )}
          </div>
          <ErrorNotice error={error} notice={notice} />
        </form>
      </Card>

      {result && <ResultView result={result} />}
    </div>
  );
}

function Figure({ label, value, tone }: { label: string; value: number; tone?: string }) {
  return (
    <div
      role="group"
      aria-label={label}
      className="rounded-[var(--radius)] border border-line bg-surface p-4"
    >
      <div className="text-xs font-medium text-muted">{label}</div>
      <div className={`tabular mt-1 text-2xl font-semibold ${tone ?? 'text-fg'}`}>
        {formatNumber(value)}
      </div>
    </div>
  );
}

function ResultView({ result }: { result: ImportResult }) {
  const problems = result.errors;
  const [head, ...rows] = result.preview;
  return (
    <div className="grid gap-6">
      <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-4">
        <Figure label="Rows in the file" value={result.total} />
        <Figure
          label={result.applied ? 'Imported' : 'Ready to import'}
          value={result.valid}
          tone={result.valid > 0 ? 'text-success' : undefined}
        />
        <Figure label="Already there (skipped)" value={result.skipped} />
        <Figure
          label="With problems"
          value={problems.length}
          tone={problems.length > 0 ? 'text-danger' : 'text-success'}
        />
      </div>

      {result.warnings.length > 0 && (
        <ul className="list-disc rounded-[var(--radius)] border border-warning/40 bg-warning/10 py-3 pr-4 pl-8 text-sm text-fg">
          {result.warnings.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      )}

      {problems.length > 0 && (
        <Card id="import-problems" title={`${plural(problems.length, 'problem')} to fix`}>
          <div className="relative overflow-x-auto">
            <table className="w-full text-sm">
              <thead>
                <tr className="border-b border-line text-left text-xs text-muted">
                  <th className="py-2 pr-4 font-medium">Row</th>
                  <th className="py-2 pr-4 font-medium">Column</th>
                  <th className="py-2 font-medium">Problem</th>
                </tr>
              </thead>
              <tbody>
                {problems.slice(0, SHOWN_PROBLEMS).map((p, i) => (
                  <tr key={i} className="border-b border-line-subtle last:border-0">
                    <td className="tabular py-1.5 pr-4 text-fg">{p.row > 0 ? p.row : 'File'}</td>
                    <td className="py-1.5 pr-4 font-mono text-xs text-fg-2">{p.field}</td>
                    <td className="py-1.5 text-fg">{p.message}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {problems.length > SHOWN_PROBLEMS && (
            <p className="mt-3 text-sm text-fg-2">
              Showing the first 200. Fix these and check the file again.
            </p>
          )}
        </Card>
      )}

      {result.preview.length > 1 && (
        <Card id="import-preview" title="How the first rows were read">
          <div className="relative overflow-x-auto">
            <table className="w-full text-sm">
              <thead>
                <tr className="border-b border-line text-left text-xs text-muted">
                  {head.map((cell, i) => (
                    <th key={i} className="py-2 pr-4 font-medium whitespace-nowrap">
                      {cell}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rows.map((row, r) => (
                  <tr key={r} className="border-b border-line-subtle last:border-0">
                    {row.map((cell, c) => (
                      <td key={c} className="py-1.5 pr-4 text-fg whitespace-nowrap">
                        {cell}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </Card>
      )}
    </div>
  );
}

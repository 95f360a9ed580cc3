import { useQuery, useQueryClient } from '@tanstack/react-query';
import axios from 'axios';
import { useMemo, useRef, useState } from 'react';
import { apiClient, downloadToFile, errorFromBytes, errorText } from '../../lib/api';
import { today } from '../../lib/format/dates';
import { formatMoney } from '../../lib/format/money';
import { useLocalList } from '../../lib/records';
import { usePermissions } from '../../lib/session';
import type { Money } from '../../lib/types';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { MoneyField } from '../../lib/ui/MoneyField';
import { PageHeader } from '../../lib/ui/PageHeader';
import {
  Card,
  LabelledField,
  buttonClass,
  inputClass,
  primaryButtonClass,
} from '../../lib/ui/form';
import {
  canFinish,
  chosenTotal,
  describeMovement,
  movementKinds,
  proposeMapping,
  type CsvMapping,
  type Movement,
  type StatementLine,
  type Summary,
  type Workspace,
} from './bankLogic';
import { MappingDialog } from './MappingDialog';

const bankKeys = {
  accounts: ['bank', 'accounts'] as const,
  workspace: (id: string) => ['bank', 'workspace', id] as const,
  summary: (id: string, date: string, closing: number, opening: number) =>
    ['bank', 'summary', id, date, closing, opening] as const,
};

/** The failure's own message inside a byte answer (exports), else the shared error text. */
function failureText(failure: unknown): string {
  if (axios.isAxiosError(failure)) {
    const fromBytes = errorFromBytes(failure.response?.data);
    if (fromBytes) return fromBytes;
  }
  return errorText(failure);
}

export default function BankScreen() {
  const { can, isLoading } = usePermissions();
  return (
    <>
      <PageHeader
        title="Bank Reconciliation"
        description="Match the bank's statement with the books and reconcile to its closing balance"
      />
      {!isLoading && !can('bank.view') ? (
        <p className="rounded-[var(--radius)] border border-line bg-surface p-5 text-sm text-fg-2">
          Bank reconciliation is available to the owner and the accountant. Ask the owner if you
          need access.
        </p>
      ) : (
        <BankBody />
      )}
      <p className="mt-6 text-sm text-muted">
        Statements are kept on the server; reconciling needs a connection to the server.
      </p>
    </>
  );
}

function BankBody() {
  const accounts = useQuery({
    queryKey: bankKeys.accounts,
    queryFn: async () =>
      ((await apiClient.get('/bank/accounts')).data?.data ?? []) as Record<string, unknown>[],
    retry: false,
  });
  const [chosen, setChosen] = useState<string>('');
  const list = accounts.data ?? [];
  const accountId = chosen || (list.length > 0 ? String(list[0].id) : '');
  return (
    <div className="grid grid-cols-[minmax(0,1fr)] gap-5">
      <div className="flex flex-wrap items-end gap-4">
        <LabelledField id="bank-account" label="Bank account">
          <select
            id="bank-account"
            className={inputClass}
            value={accountId}
            onChange={(e) => setChosen(e.target.value)}
          >
            {list.map((a) => (
              <option key={String(a.id)} value={String(a.id)}>
                {`${String(a.code ?? '')} ${String(a.name ?? '')}`}
              </option>
            ))}
          </select>
        </LabelledField>
      </div>
      {accounts.isError && <ErrorNotice error={errorText(accounts.error)} />}
      {accounts.isSuccess && list.length === 0 && (
        <p className="text-sm text-fg-2">There is no bank account in the chart of accounts yet.</p>
      )}
      {accountId && <Reconciler key={accountId} accountId={accountId} />}
    </div>
  );
}

interface Preview {
  format: 'ofx' | 'csv';
  columns: string[];
  rows: string[][];
}

function Reconciler({ accountId }: { accountId: string }) {
  const client = useQueryClient();
  const { can } = usePermissions();
  const workspace = useQuery({
    queryKey: bankKeys.workspace(accountId),
    queryFn: async () =>
      (await apiClient.get(`/bank/accounts/${accountId}/workspace`)).data.data as Workspace,
    retry: false,
  });
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [selectedLine, setSelectedLine] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());

  const refresh = async () => {
    await client.invalidateQueries({ queryKey: ['bank'] });
  };

  const act = async (what: () => Promise<string | null>) => {
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      const done = await what();
      if (done) setNotice(done);
      await refresh();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const ws = workspace.data;
  const line = ws?.lines.find((l) => l.id === selectedLine) ?? null;
  const proposals = new Map((ws?.proposals ?? []).map((p) => [p.line_id, p.journal_line_ids]));
  const movementById = new Map((ws?.movements ?? []).map((m) => [m.journal_line_id, m]));

  const match = (lineId: string, ids: string[]) =>
    act(async () => {
      await apiClient.post(`/bank/lines/${lineId}/match`, { journal_line_ids: ids });
      setChosen(new Set());
      return null;
    });

  const confirmAll = () =>
    act(async () => {
      for (const [lineId, ids] of proposals) {
        await apiClient.post(`/bank/lines/${lineId}/match`, { journal_line_ids: ids });
      }
      return `Confirmed ${proposals.size} proposed ${proposals.size === 1 ? 'match' : 'matches'}.`;
    });

  return (
    <div className="grid gap-5">
      <ErrorNotice
        error={error ?? (workspace.isError ? errorText(workspace.error) : null)}
        notice={notice}
      />
      {can('bank.import') && (
        <ImportCard accountId={accountId} stored={ws?.csv_mapping ?? null} busy={busy} act={act} />
      )}
      {ws && (
        <div className="grid gap-5 lg:grid-cols-2">
          <Card id="bank-lines" title="Statement lines">
            {ws.lines.length === 0 ? (
              <p className="text-sm text-fg-2">No open statement lines. Import a statement.</p>
            ) : (
              <>
                {proposals.size > 0 && can('bank.reconcile') && (
                  <button
                    type="button"
                    className={`${buttonClass} mb-3`}
                    disabled={busy}
                    onClick={() => void confirmAll()}
                  >
                    Confirm all proposed matches
                  </button>
                )}
                <table className="w-full text-sm" aria-label="Statement lines">
                  <thead>
                    <tr className="text-left text-fg-2">
                      <th className="py-1">Date</th>
                      <th>Description</th>
                      <th className="text-right">Amount</th>
                      <th>Match</th>
                    </tr>
                  </thead>
                  <tbody>
                    {ws.lines.map((l) => (
                      <LineRow
                        key={l.id}
                        line={l}
                        selected={l.id === selectedLine}
                        proposed={(proposals.get(l.id) ?? [])
                          .map((id) => movementById.get(id))
                          .filter((m): m is Movement => !!m)}
                        busy={busy}
                        canReconcile={can('bank.reconcile')}
                        onSelect={() => {
                          setSelectedLine(l.id === selectedLine ? null : l.id);
                          setChosen(new Set());
                        }}
                        onConfirm={(ids) => void match(l.id, ids)}
                        onUnmatch={() =>
                          void act(async () => {
                            await apiClient.delete(`/bank/lines/${l.id}/match`);
                            return null;
                          })
                        }
                      />
                    ))}
                  </tbody>
                </table>
              </>
            )}
          </Card>
          <Card id="bank-movements" title="Unreconciled movements">
            {ws.movements.length === 0 ? (
              <p className="text-sm text-fg-2">Every movement of this account is reconciled.</p>
            ) : (
              <table className="w-full text-sm" aria-label="Unreconciled movements">
                <thead>
                  <tr className="text-left text-fg-2">
                    <th className="py-1">Date</th>
                    <th>Movement</th>
                    <th className="text-right">Amount</th>
                    <th />
                  </tr>
                </thead>
                <tbody>
                  {ws.movements.map((m) => (
                    <tr key={m.journal_line_id} className="border-t border-line">
                      <td className="whitespace-nowrap py-1 pr-2">{m.date}</td>
                      <td>{describeMovement(m)}</td>
                      <td className="tabular text-right">{formatMoney(m.amount)}</td>
                      <td className="pl-2">
                        {m.matched ? (
                          <span className="text-xs text-muted">Matched</span>
                        ) : (
                          line && (
                            <input
                              type="checkbox"
                              aria-label={`Choose ${describeMovement(m)} of ${m.date}`}
                              checked={chosen.has(m.journal_line_id)}
                              onChange={(e) => {
                                const next = new Set(chosen);
                                if (e.target.checked) next.add(m.journal_line_id);
                                else next.delete(m.journal_line_id);
                                setChosen(next);
                              }}
                            />
                          )
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </Card>
        </div>
      )}
      {ws && line && can('bank.reconcile') && (
        <Card id="bank-selected" title="Selected statement line">
          <p className="text-sm">
            {line.date} · {line.description} · <strong>{formatMoney(line.amount)}</strong>
          </p>
          <div className="mt-3 flex flex-wrap items-center gap-3">
            <span className="text-sm text-fg-2" data-testid="bank-chosen">
              Chosen movements:{' '}
              {formatMoney({ amount: chosenTotal(ws.movements, chosen), currency: ws.currency })}
            </span>
            <button
              type="button"
              className={primaryButtonClass}
              disabled={
                busy ||
                chosen.size === 0 ||
                line.matched_journal_line_ids.length > 0 ||
                chosenTotal(ws.movements, chosen) !== line.amount.amount
              }
              onClick={() => void match(line.id, [...chosen])}
            >
              Match chosen movements
            </button>
          </div>
          {line.matched_journal_line_ids.length === 0 && (
            <CreateMovement line={line} accountId={accountId} busy={busy} act={act} />
          )}
        </Card>
      )}
      {ws && <FinishCard accountId={accountId} workspace={ws} busy={busy} act={act} />}
    </div>
  );
}

function LineRow({
  line,
  selected,
  proposed,
  busy,
  canReconcile,
  onSelect,
  onConfirm,
  onUnmatch,
}: {
  line: StatementLine;
  selected: boolean;
  proposed: Movement[];
  busy: boolean;
  canReconcile: boolean;
  onSelect: () => void;
  onConfirm: (ids: string[]) => void;
  onUnmatch: () => void;
}) {
  const matched = line.matched_journal_line_ids.length > 0;
  return (
    <tr className={`border-t border-line ${selected ? 'bg-hover' : ''}`}>
      <td className="whitespace-nowrap py-1 pr-2">{line.date}</td>
      <td>
        <button
          type="button"
          className="text-left hover:underline"
          aria-pressed={selected}
          onClick={onSelect}
        >
          {line.description || line.reference || '(no description)'}
        </button>
        {line.reference && <span className="block text-xs text-muted">{line.reference}</span>}
      </td>
      <td className="tabular text-right">{formatMoney(line.amount)}</td>
      <td className="pl-2">
        {matched ? (
          <span className="flex items-center gap-2 text-xs">
            Matched
            {canReconcile && (
              <button type="button" className="underline" disabled={busy} onClick={onUnmatch}>
                Unmatch
              </button>
            )}
          </span>
        ) : proposed.length > 0 ? (
          <span className="flex flex-wrap items-center gap-2 text-xs">
            <span className="text-fg-2">Proposed: {proposed.map(describeMovement).join(', ')}</span>
            {canReconcile && (
              <button
                type="button"
                className="underline"
                disabled={busy}
                aria-label={`Confirm the match of ${line.description}`}
                onClick={() => onConfirm(proposed.map((m) => m.journal_line_id))}
              >
                Confirm
              </button>
            )}
          </span>
        ) : (
          <span className="text-xs text-muted">Unmatched</span>
        )}
      </td>
    </tr>
  );
}

type Act = (what: () => Promise<string | null>) => Promise<void>;

function ImportCard({
  accountId,
  stored,
  busy,
  act,
}: {
  accountId: string;
  stored: CsvMapping | null;
  busy: boolean;
  act: Act;
}) {
  const chooser = useRef<HTMLInputElement>(null);
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);

  const send = (mapping: CsvMapping | null) =>
    act(async () => {
      if (!file) return null;
      const form = new FormData();
      form.append('file', file, file.name);
      if (mapping) form.append('mapping', JSON.stringify(mapping));
      const answer = await apiClient.post(`/bank/accounts/${accountId}/import`, form, {
        headers: { 'Content-Type': 'multipart/form-data' },
      });
      setPreview(null);
      setFile(null);
      if (chooser.current) chooser.current.value = '';
      const r = answer.data?.data ?? {};
      return `Imported ${r.added ?? 0} statement lines${
        r.skipped ? ` (${r.skipped} already there)` : ''
      }.`;
    });

  const start = () =>
    act(async () => {
      if (!file) return null;
      const form = new FormData();
      form.append('file', file, file.name);
      const answer = await apiClient.post(`/bank/accounts/${accountId}/preview`, form, {
        headers: { 'Content-Type': 'multipart/form-data' },
      });
      const p = answer.data?.data as Preview;
      if (p.format === 'csv') {
        setPreview(p);
        return null;
      }
      await send(null);
      return null;
    });

  return (
    <Card id="bank-import" title="Import a statement">
      <div className="flex flex-wrap items-end gap-3">
        <LabelledField id="bank-file" label="Statement file (OFX, QFX or CSV)">
          <input
            ref={chooser}
            id="bank-file"
            type="file"
            accept=".ofx,.qfx,.csv,text/csv"
            className="block w-full text-sm text-fg-2 file:mr-3 file:rounded-[var(--radius)] file:border file:border-line file:bg-surface file:px-3 file:py-1.5 file:text-sm file:text-fg hover:file:bg-hover"
            onChange={(e) => setFile(e.target.files?.[0] ?? null)}
          />
        </LabelledField>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={busy || !file}
          onClick={() => void start()}
        >
          Import statement
        </button>
      </div>
      {preview && (
        <MappingDialog
          columns={preview.columns}
          sample={preview.rows}
          initial={proposeMapping(preview.columns, stored)}
          busy={busy}
          onCancel={() => setPreview(null)}
          onImport={(m) => void send(m)}
        />
      )}
    </Card>
  );
}

function CreateMovement({
  line,
  accountId,
  busy,
  act,
}: {
  line: StatementLine;
  accountId: string;
  busy: boolean;
  act: Act;
}) {
  const kinds = movementKinds(line);
  const [kind, setKind] = useState(kinds[0].id);
  const [target, setTarget] = useState('');
  const accounts = useLocalList('accounts');
  const documentModel = line.amount.amount > 0 ? 'invoices' : 'bills';
  const documents = useQuery({
    queryKey: ['bank', 'open-documents', documentModel],
    queryFn: async () =>
      ((await apiClient.get(`/${documentModel}`, { params: { status: 'posted', page_size: 500 } }))
        .data?.data ?? []) as Record<string, unknown>[],
    enabled: kind === 'payment',
    retry: false,
  });
  const options = useMemo(() => {
    if (kind === 'payment') {
      return (documents.data ?? [])
        .filter((d) => Number((d.outstanding as Money | undefined)?.amount ?? 0) > 0)
        .map((d) => ({
          value: String(d.id),
          label: `${String(d.number ?? '')} · ${formatMoney(d.outstanding as Money)} outstanding`,
        }));
    }
    return (accounts.data ?? [])
      .filter(
        (a) =>
          a.is_active !== false &&
          a.id !== accountId &&
          (kind === 'expense' ? a.type === 'expense' : true),
      )
      .map((a) => ({
        value: String(a.id),
        label: `${String(a.code ?? '')} ${String(a.name ?? '')}`,
      }))
      .sort((a, b) => a.label.localeCompare(b.label, undefined, { numeric: true }));
  }, [kind, documents.data, accounts.data, accountId]);

  const create = () =>
    act(async () => {
      const body =
        kind === 'payment' ? { kind, document_id: target } : { kind, account_id: target };
      const answer = await apiClient.post(`/bank/lines/${line.id}/create`, body);
      const made = answer.data?.data ?? {};
      setTarget('');
      return `Created ${String(made.number ?? '')} and matched it to the line.`;
    });

  return (
    <div className="mt-4 grid gap-3 border-t border-line pt-4">
      <h3 className="text-sm font-medium">Create the missing movement</h3>
      <div className="flex flex-wrap items-end gap-3">
        <LabelledField id="bank-create-kind" label="Movement">
          <select
            id="bank-create-kind"
            className={inputClass}
            value={kind}
            onChange={(e) => {
              setKind(e.target.value);
              setTarget('');
            }}
          >
            {kinds.map((k) => (
              <option key={k.id} value={k.id}>
                {k.label}
              </option>
            ))}
          </select>
        </LabelledField>
        <LabelledField
          id="bank-create-target"
          label={
            kind === 'payment'
              ? line.amount.amount > 0
                ? 'Invoice'
                : 'Bill'
              : kind === 'expense'
                ? 'Expense account'
                : 'Other account'
          }
        >
          <select
            id="bank-create-target"
            className={inputClass}
            value={target}
            onChange={(e) => setTarget(e.target.value)}
          >
            <option value="">Choose…</option>
            {options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </LabelledField>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={busy || target === ''}
          onClick={() => void create()}
        >
          Create and match
        </button>
      </div>
    </div>
  );
}

function FinishCard({
  accountId,
  workspace,
  busy,
  act,
}: {
  accountId: string;
  workspace: Workspace;
  busy: boolean;
  act: Act;
}) {
  const { can } = usePermissions();
  const currency = workspace.currency;
  const [date, setDate] = useState(today());
  const [closing, setClosing] = useState<Money>({ amount: 0, currency });
  const [opening, setOpening] = useState<Money>({ amount: 0, currency });
  const validDate = /^\d{4}-\d{2}-\d{2}$/.test(date);
  const summary = useQuery({
    queryKey: bankKeys.summary(accountId, date, closing.amount, opening.amount),
    queryFn: async () =>
      (
        await apiClient.get(`/bank/accounts/${accountId}/summary`, {
          params: {
            statement_date: date,
            closing_balance: closing.amount,
            opening_balance: opening.amount,
          },
        })
      ).data.data as Summary,
    enabled: validDate,
    retry: false,
    placeholderData: (previous) => previous,
  });
  const s = summary.data;
  const last = workspace.last_reconciliation;

  const finish = () =>
    act(async () => {
      await apiClient.post('/bank/reconciliations', {
        account_id: accountId,
        statement_date: date,
        closing_balance: closing,
        opening_balance: opening,
      });
      return `Reconciled to the statement of ${date}.`;
    });

  const report = (format: 'pdf' | 'xlsx') =>
    act(async () => {
      if (!last) return null;
      const saved = await downloadToFile(
        `/bank/reconciliations/${last.id}/report`,
        { format },
        `bank-reconciliation-${last.statement_date}.${format}`,
      );
      return saved ? `Saved to ${saved}` : null;
    });

  const undo = () =>
    act(async () => {
      if (!last) return null;
      await apiClient.post(`/bank/reconciliations/${last.id}/undo`, {});
      return `The reconciliation of ${last.statement_date} is undone.`;
    });

  return (
    <div className="grid gap-5 lg:grid-cols-2">
      <Card id="bank-finish" title="Reconcile">
        <div className="grid gap-3 sm:grid-cols-2">
          <LabelledField id="bank-statement-date" label="Statement date">
            <input
              id="bank-statement-date"
              type="date"
              className={inputClass}
              value={date}
              onChange={(e) => setDate(e.target.value)}
            />
          </LabelledField>
          <LabelledField id="bank-closing" label="Closing balance">
            <MoneyField
              id="bank-closing"
              className={inputClass}
              value={closing}
              fallbackCurrency={currency}
              onChange={setClosing}
            />
          </LabelledField>
          {s?.first && (
            <LabelledField
              id="bank-opening"
              label="Opening balance"
              hint="The statement's balance before its first line"
            >
              <MoneyField
                id="bank-opening"
                className={inputClass}
                value={opening}
                fallbackCurrency={currency}
                onChange={setOpening}
              />
            </LabelledField>
          )}
        </div>
        {summary.isError && <ErrorNotice error={errorText(summary.error)} />}
        {s && (
          <dl className="mt-4 grid grid-cols-2 gap-1 text-sm" aria-label="Reconciliation summary">
            <dt>Opening balance</dt>
            <dd className="tabular text-right">{formatMoney(s.opening_balance)}</dd>
            <dt>Cleared ({s.cleared_count} lines)</dt>
            <dd className="tabular text-right">{formatMoney(s.cleared)}</dd>
            <dt>Closing balance</dt>
            <dd className="tabular text-right">{formatMoney(s.closing_balance)}</dd>
            <dt className="font-semibold">Difference</dt>
            <dd
              className={`tabular text-right font-semibold ${s.difference.amount === 0 ? '' : 'text-danger'}`}
              data-testid="bank-difference"
            >
              {formatMoney(s.difference)}
            </dd>
          </dl>
        )}
        {can('bank.reconcile') && (
          <button
            type="button"
            className={`${primaryButtonClass} mt-4`}
            disabled={!canFinish(s, busy || summary.isFetching)}
            onClick={() => void finish()}
          >
            Finish
          </button>
        )}
      </Card>
      <Card id="bank-last" title="Last reconciliation">
        {last ? (
          <div className="grid gap-3 text-sm">
            <p>
              Statement of {last.statement_date}: closing balance{' '}
              {formatMoney(last.closing_balance)}, {last.cleared_count} lines cleared.
            </p>
            <div className="flex flex-wrap gap-2">
              <button
                type="button"
                className={buttonClass}
                disabled={busy}
                onClick={() => void report('pdf')}
              >
                Report PDF
              </button>
              <button
                type="button"
                className={buttonClass}
                disabled={busy}
                onClick={() => void report('xlsx')}
              >
                Report Excel
              </button>
              {can('bank.reconcile') && (
                <button
                  type="button"
                  className={buttonClass}
                  disabled={busy}
                  onClick={() => void undo()}
                >
                  Undo reconciliation
                </button>
              )}
            </div>
          </div>
        ) : (
          <p className="text-sm text-fg-2">This account has not been reconciled yet.</p>
        )}
      </Card>
    </div>
  );
}

import { useQuery } from '@tanstack/react-query';
import axios from 'axios';
import { FileSpreadsheet, FileText } from 'lucide-react';
import { useRef, useState, type KeyboardEvent } from 'react';
import { apiClient, downloadToFile, errorFromBytes, errorText } from '../../lib/api';
import { today } from '../../lib/format/dates';
import { queryKeys } from '../../lib/queryKeys';
import { usePermissions } from '../../lib/session';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { PageHeader } from '../../lib/ui/PageHeader';
import { Spinner } from '../../lib/ui/Spinner';
import { AccountPicker } from './AccountPicker';
import {
  REPORT_KINDS,
  exportFileName,
  readAging,
  readBalanceSheet,
  readGeneralLedger,
  readProfitAndLoss,
  readTrialBalance,
  reportKind,
  reportParams,
  reportReady,
  type ExportFormat,
  type ReportId,
  type ReportKind,
  type ReportState,
} from './reportLogic';
import {
  AgingView,
  BalanceSheetView,
  GeneralLedgerView,
  ProfitAndLossView,
  TrialBalanceView,
} from './ReportViews';
import { LabelledField, buttonClass, inputClass } from '../../lib/ui/form';

/** The export failure's own message inside the answer body, else the shared error text. */
export function exportErrorText(failure: unknown): string {
  if (axios.isAxiosError(failure)) {
    const fromBytes = errorFromBytes(failure.response?.data);
    if (fromBytes) return fromBytes;
  }
  return errorText(failure);
}

export default function ReportsScreen() {
  const { can, isLoading } = usePermissions();
  return (
    <>
      <PageHeader
        title="Reports"
        description="Financial statements and aging, computed live from the ledger"
      />
      {!isLoading && !can('reports.view') ? (
        <p className="rounded-[var(--radius)] border border-line bg-surface p-5 text-sm text-fg-2">
          Financial reports are available to the owner and the accountant. Ask the owner if you need
          access.
        </p>
      ) : (
        <ReportsBody />
      )}
    </>
  );
}

function ReportsBody() {
  const [selected, setSelected] = useState<ReportId>('trial-balance');
  const [state, setState] = useState<ReportState>(() => ({
    asOf: today(),
    from: '',
    to: today(),
    currency: '',
    accountId: null,
  }));
  const [exportError, setExportError] = useState<string | null>(null);
  const [exportNotice, setExportNotice] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);

  const kind = reportKind(selected);
  const ready = reportReady(kind, state);
  const params = reportParams(kind, state);

  const report = useQuery({
    queryKey: queryKeys.report(kind.id, params),
    queryFn: async () => (await apiClient.get(`/reports/${kind.id}`, { params })).data?.data,
    enabled: ready,
    retry: false,
  });

  const choose = (index: number) => {
    setSelected(REPORT_KINDS[index].id);
    setExportError(null);
    setExportNotice(null);
  };

  const onTabKey = (e: KeyboardEvent) => {
    const at = REPORT_KINDS.findIndex((k) => k.id === selected);
    const moves: Record<string, number> = {
      ArrowRight: at + 1,
      ArrowLeft: at - 1,
      Home: 0,
      End: REPORT_KINDS.length - 1,
    };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const next = (moves[e.key] + REPORT_KINDS.length) % REPORT_KINDS.length;
    choose(next);
    tabs.current[next]?.focus();
  };

  const exportAs = async (format: ExportFormat) => {
    setExporting(true);
    setExportError(null);
    setExportNotice(null);
    try {
      const saved = await downloadToFile(
        `/reports/${kind.id}`,
        { ...params, format },
        exportFileName(kind, state, format),
      );
      if (saved) setExportNotice(`Saved to ${saved}`);
    } catch (failure) {
      setExportError(exportErrorText(failure));
    } finally {
      setExporting(false);
    }
  };

  const set = (changes: Partial<ReportState>) => setState((s) => ({ ...s, ...changes }));
  const reportError = report.isError ? errorText(report.error) : null;

  return (
    <div className="grid grid-cols-[minmax(0,1fr)] gap-5">
      <div
        role="tablist"
        aria-label="Reports"
        className="flex flex-wrap gap-1 border-b border-line"
        onKeyDown={onTabKey}
      >
        {REPORT_KINDS.map((k, i) => (
          <button
            key={k.id}
            ref={(el) => {
              tabs.current[i] = el;
            }}
            type="button"
            role="tab"
            id={`report-tab-${i}`}
            aria-selected={k.id === selected}
            aria-controls="report-panel"
            tabIndex={k.id === selected ? 0 : -1}
            onClick={() => choose(i)}
            className={`-mb-px border-b-2 px-3 py-2 text-sm whitespace-nowrap ${
              k.id === selected
                ? 'border-accent font-medium text-accent'
                : 'border-transparent text-fg-2 hover:text-fg'
            }`}
          >
            {k.label}
          </button>
        ))}
      </div>

      <div
        role="tabpanel"
        id="report-panel"
        aria-labelledby={`report-tab-${REPORT_KINDS.findIndex((k) => k.id === selected)}`}
        className="grid grid-cols-[minmax(0,1fr)] gap-5"
      >
        <Parameters
          kind={kind}
          state={state}
          set={set}
          exporting={exporting}
          onExport={(f) => void exportAs(f)}
        />

        <ErrorNotice error={exportError ?? reportError} notice={exportNotice} />

        <div aria-live="polite" aria-busy={report.isFetching}>
          {!ready ? (
            <p className="text-sm text-muted">Choose an account to see its ledger.</p>
          ) : report.data !== undefined && report.data !== null ? (
            <ReportView kind={kind} data={report.data} />
          ) : report.isFetching ? (
            <p className="text-sm text-muted">Loading…</p>
          ) : (
            <p className="text-sm text-muted">No data.</p>
          )}
        </div>

        <p className="text-xs text-muted">
          Reports are computed live from the ledger, in one currency at a time. Reports need a
          connection to the server.
        </p>
      </div>
    </div>
  );
}

function Parameters({
  kind,
  state,
  set,
  exporting,
  onExport,
}: {
  kind: ReportKind;
  state: ReportState;
  set: (changes: Partial<ReportState>) => void;
  exporting: boolean;
  onExport: (format: ExportFormat) => void;
}) {
  const exportDisabled = exporting || !reportReady(kind, state);
  return (
    <div className="flex flex-wrap items-start gap-4">
      {kind.period === 'as-of' ? (
        <LabelledField id="report-as-of" label="As at">
          <input
            id="report-as-of"
            type="date"
            className={`${inputClass} w-44`}
            value={state.asOf}
            onChange={(e) => set({ asOf: e.target.value })}
          />
        </LabelledField>
      ) : (
        <>
          <LabelledField id="report-from" label="From" hint="Blank = start of financial year">
            <input
              id="report-from"
              type="date"
              className={`${inputClass} w-44`}
              value={state.from}
              aria-describedby="report-from-hint"
              onChange={(e) => set({ from: e.target.value })}
            />
          </LabelledField>
          <LabelledField id="report-to" label="To">
            <input
              id="report-to"
              type="date"
              className={`${inputClass} w-44`}
              value={state.to}
              onChange={(e) => set({ to: e.target.value })}
            />
          </LabelledField>
        </>
      )}
      {kind.needsAccount && (
        <LabelledField id="report-account" label="Account" className="w-72">
          <AccountPicker
            id="report-account"
            value={state.accountId}
            onChange={(accountId) => set({ accountId })}
          />
        </LabelledField>
      )}
      <LabelledField id="report-currency" label="Currency" hint="Blank = base currency">
        <input
          id="report-currency"
          className={`${inputClass} w-28`}
          maxLength={3}
          placeholder="Base"
          autoComplete="off"
          spellCheck={false}
          value={state.currency}
          aria-describedby="report-currency-hint"
          onChange={(e) => set({ currency: e.target.value.toUpperCase() })}
        />
      </LabelledField>
      <div className="ml-auto flex gap-2 pt-6">
        <button
          type="button"
          className={buttonClass}
          disabled={exportDisabled}
          onClick={() => onExport('xlsx')}
        >
          {exporting ? <Spinner /> : <FileSpreadsheet aria-hidden="true" className="size-4" />}
          Excel
        </button>
        <button
          type="button"
          className={buttonClass}
          disabled={exportDisabled}
          onClick={() => onExport('pdf')}
        >
          {exporting ? <Spinner /> : <FileText aria-hidden="true" className="size-4" />}
          PDF
        </button>
      </div>
    </div>
  );
}

function ReportView({ kind, data }: { kind: ReportKind; data: unknown }) {
  switch (kind.id) {
    case 'trial-balance':
      return <TrialBalanceView report={readTrialBalance(data)} />;
    case 'profit-and-loss':
      return <ProfitAndLossView report={readProfitAndLoss(data)} />;
    case 'balance-sheet':
      return <BalanceSheetView report={readBalanceSheet(data)} />;
    case 'general-ledger':
      return <GeneralLedgerView report={readGeneralLedger(data)} />;
    default:
      return <AgingView report={readAging(data)} />;
  }
}

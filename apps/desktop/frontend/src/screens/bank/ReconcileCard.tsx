// The statement's date and balances, the server's figures for them, and the finishing of the
// reconciliation once the difference is zero.
import { useState } from 'react';
import { apiClient, errorText } from '../../lib/api';
import { today } from '../../lib/format/dates';
import { formatMoney } from '../../lib/format/money';
import { usePermissions } from '../../lib/session';
import type { Money } from '../../lib/types';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { MoneyField } from '../../lib/ui/MoneyField';
import { Card, LabelledField, TotalRow, inputClass, primaryButtonClass } from '../../lib/ui/form';
import { useSummary, type Act } from './bankData';
import { canFinish, type Summary } from './bankLogic';

export function ReconcileCard({
  accountId,
  currency,
  busy,
  act,
}: {
  accountId: string;
  currency: string;
  busy: boolean;
  act: Act;
}) {
  const { can } = usePermissions();
  const [date, setDate] = useState(today());
  const [closing, setClosing] = useState<Money>({ amount: 0, currency });
  const [opening, setOpening] = useState<Money>({ amount: 0, currency });
  const summary = useSummary(accountId, date, closing.amount, opening.amount);
  const s = summary.data;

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

  return (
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
            grouped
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
              grouped
              className={inputClass}
              value={opening}
              fallbackCurrency={currency}
              onChange={setOpening}
            />
          </LabelledField>
        )}
      </div>
      {summary.isError && <ErrorNotice error={errorText(summary.error)} />}
      {s && <ReconciliationSummary summary={s} />}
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
  );
}

function ReconciliationSummary({ summary: s }: { summary: Summary }) {
  return (
    <dl className="mt-4 space-y-1 text-sm" aria-label="Reconciliation summary">
      <TotalRow label="Opening balance" value={formatMoney(s.opening_balance)} />
      <TotalRow label={`Cleared (${s.cleared_count} lines)`} value={formatMoney(s.cleared)} />
      <TotalRow label="Closing balance" value={formatMoney(s.closing_balance)} />
      <TotalRow
        label="Difference"
        value={formatMoney(s.difference)}
        strong
        tone={s.difference.amount === 0 ? undefined : 'danger'}
        testId="bank-difference"
      />
    </dl>
  );
}

// The account's last reconciliation: its report, and undoing it.
import { apiClient, downloadToFile } from '../../lib/api';
import { formatMoney } from '../../lib/format/money';
import { usePermissions } from '../../lib/session';
import { Card, buttonClass } from '../../lib/ui/form';
import type { Act } from './bankData';
import type { Reconciliation } from './bankLogic';

export function LastReconciliationCard({
  last,
  busy,
  act,
}: {
  last: Reconciliation | null;
  busy: boolean;
  act: Act;
}) {
  const { can } = usePermissions();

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
    <Card id="bank-last" title="Last reconciliation">
      {last ? (
        <div className="grid gap-3 text-sm">
          <p>
            Statement of {last.statement_date}: closing balance {formatMoney(last.closing_balance)},{' '}
            {last.cleared_count} lines cleared.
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
  );
}

// One bank account's reconciliation: statement lines beside the books' movements, the chosen
// line's matching, and the closing of the statement.
import { useState } from 'react';
import { apiClient, errorText } from '../../lib/api';
import { usePermissions } from '../../lib/session';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { useBankActions, useWorkspace } from './bankData';
import { confirmedText } from './bankLogic';
import { ImportCard } from './ImportCard';
import { LastReconciliationCard } from './LastReconciliationCard';
import { MovementsCard } from './MovementsCard';
import { ReconcileCard } from './ReconcileCard';
import { SelectedLineCard } from './SelectedLineCard';
import { StatementLinesCard } from './StatementLinesCard';

export function Reconciler({ accountId }: { accountId: string }) {
  const { can } = usePermissions();
  const workspace = useWorkspace(accountId);
  const { act, busy, error, notice } = useBankActions();
  const [selectedLine, setSelectedLine] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());

  const ws = workspace.data;
  const line = ws?.lines.find((l) => l.id === selectedLine) ?? null;
  const proposals = new Map((ws?.proposals ?? []).map((p) => [p.line_id, p.journal_line_ids]));

  const match = (lineId: string, ids: string[]) =>
    act(async () => {
      await apiClient.post(`/bank/lines/${lineId}/match`, { journal_line_ids: ids });
      setChosen(new Set());
      return null;
    });

  const confirmAll = () =>
    act(async () => {
      // One request: the server makes every match or, naming the one it stopped at, none.
      const matches = [...proposals].map(([lineId, ids]) => ({
        line_id: lineId,
        journal_line_ids: ids,
      }));
      await apiClient.post('/bank/matches', { matches });
      return confirmedText(matches.length);
    });

  const unmatch = (lineId: string) =>
    act(async () => {
      await apiClient.delete(`/bank/lines/${lineId}/match`);
      return null;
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
          <StatementLinesCard
            workspace={ws}
            proposals={proposals}
            selectedLine={selectedLine}
            busy={busy}
            canReconcile={can('bank.reconcile')}
            onSelect={(id) => {
              setSelectedLine(id === selectedLine ? null : id);
              setChosen(new Set());
            }}
            onConfirm={(lineId, ids) => void match(lineId, ids)}
            onConfirmAll={() => void confirmAll()}
            onUnmatch={(lineId) => void unmatch(lineId)}
          />
          <MovementsCard
            movements={ws.movements}
            choosing={line !== null}
            chosen={chosen}
            onChosen={setChosen}
          />
        </div>
      )}
      {ws && line && can('bank.reconcile') && (
        <SelectedLineCard
          line={line}
          workspace={ws}
          accountId={accountId}
          chosen={chosen}
          busy={busy}
          act={act}
          onMatch={() => void match(line.id, [...chosen])}
        />
      )}
      {ws && (
        <div className="grid gap-5 lg:grid-cols-2">
          <ReconcileCard accountId={accountId} currency={ws.currency} busy={busy} act={act} />
          <LastReconciliationCard last={ws.last_reconciliation} busy={busy} act={act} />
        </div>
      )}
    </div>
  );
}

// The selected statement line: matched to chosen movements that add up to it, or to a movement
// made from it.
import { formatMoney } from '../../lib/format/money';
import { Card, primaryButtonClass } from '../../lib/ui/form';
import type { Act } from './bankData';
import { canMatchChosen, chosenTotal, type StatementLine, type Workspace } from './bankLogic';
import { CreateMovement } from './CreateMovement';

export function SelectedLineCard({
  line,
  workspace,
  accountId,
  chosen,
  busy,
  act,
  onMatch,
}: {
  line: StatementLine;
  workspace: Workspace;
  accountId: string;
  chosen: Set<string>;
  busy: boolean;
  act: Act;
  onMatch: () => void;
}) {
  return (
    <Card id="bank-selected" title="Selected statement line">
      <p className="text-sm">
        {line.date} · {line.description} · <strong>{formatMoney(line.amount)}</strong>
      </p>
      <div className="mt-3 flex flex-wrap items-center gap-3">
        <span className="text-sm text-fg-2" data-testid="bank-chosen">
          Chosen movements:{' '}
          {formatMoney({
            amount: chosenTotal(workspace.movements, chosen),
            currency: workspace.currency,
          })}
        </span>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={!canMatchChosen(line, workspace.movements, chosen, busy)}
          onClick={onMatch}
        >
          Match chosen movements
        </button>
      </div>
      {line.matched_journal_line_ids.length === 0 && (
        <CreateMovement line={line} accountId={accountId} busy={busy} act={act} />
      )}
    </Card>
  );
}

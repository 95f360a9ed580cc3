// The statement's open lines with their matches: proposed ones to confirm, made ones to undo.
import { formatMoney } from '../../lib/format/money';
import { Card, buttonClass } from '../../lib/ui/form';
import { describeMovement, type Movement, type StatementLine, type Workspace } from './bankLogic';

export function StatementLinesCard({
  workspace,
  proposals,
  selectedLine,
  busy,
  canReconcile,
  onSelect,
  onConfirm,
  onConfirmAll,
  onUnmatch,
}: {
  workspace: Workspace;
  /** Proposed movements (journal line ids) by statement line id. */
  proposals: Map<string, string[]>;
  selectedLine: string | null;
  busy: boolean;
  canReconcile: boolean;
  onSelect: (lineId: string) => void;
  onConfirm: (lineId: string, journalLineIds: string[]) => void;
  onConfirmAll: () => void;
  onUnmatch: (lineId: string) => void;
}) {
  const movementById = new Map(workspace.movements.map((m) => [m.journal_line_id, m]));
  return (
    <Card id="bank-lines" title="Statement lines">
      {workspace.lines.length === 0 ? (
        <p className="text-sm text-fg-2">No open statement lines. Import a statement.</p>
      ) : (
        <>
          {proposals.size > 0 && canReconcile && (
            <button
              type="button"
              className={`${buttonClass} mb-3`}
              disabled={busy}
              onClick={onConfirmAll}
            >
              Confirm all proposed matches
            </button>
          )}
          <table className="w-full text-sm" aria-label="Statement lines">
            <thead>
              <tr className="text-left text-fg-2">
                <th className="py-1 pr-2">Date</th>
                <th>Description</th>
                <th className="pl-2 text-right">Amount</th>
                <th className="pl-3">Match</th>
              </tr>
            </thead>
            <tbody>
              {workspace.lines.map((l) => (
                <LineRow
                  key={l.id}
                  line={l}
                  selected={l.id === selectedLine}
                  proposed={(proposals.get(l.id) ?? [])
                    .map((id) => movementById.get(id))
                    .filter((m): m is Movement => !!m)}
                  busy={busy}
                  canReconcile={canReconcile}
                  onSelect={() => onSelect(l.id)}
                  onConfirm={(ids) => onConfirm(l.id, ids)}
                  onUnmatch={() => onUnmatch(l.id)}
                />
              ))}
            </tbody>
          </table>
        </>
      )}
    </Card>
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
      <td className="tabular whitespace-nowrap pl-2 text-right">{formatMoney(line.amount)}</td>
      <td className="pl-3">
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

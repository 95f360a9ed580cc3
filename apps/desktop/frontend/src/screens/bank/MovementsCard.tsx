// The books' unreconciled movements of the account; while a statement line is selected, each
// unmatched one can be chosen to match it.
import { formatMoney } from '../../lib/format/money';
import { Card } from '../../lib/ui/form';
import { describeMovement, withChoice, type Movement } from './bankLogic';

export function MovementsCard({
  movements,
  choosing,
  chosen,
  onChosen,
}: {
  movements: Movement[];
  choosing: boolean;
  chosen: Set<string>;
  onChosen: (chosen: Set<string>) => void;
}) {
  return (
    <Card id="bank-movements" title="Unreconciled movements">
      {movements.length === 0 ? (
        <p className="text-sm text-fg-2">Every movement of this account is reconciled.</p>
      ) : (
        <table className="w-full text-sm" aria-label="Unreconciled movements">
          <thead>
            <tr className="text-left text-fg-2">
              <th className="py-1 pr-2">Date</th>
              <th>Movement</th>
              <th className="pl-2 text-right">Amount</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {movements.map((m) => (
              <tr key={m.journal_line_id} className="border-t border-line">
                <td className="whitespace-nowrap py-1 pr-2">{m.date}</td>
                <td>{describeMovement(m)}</td>
                <td className="tabular whitespace-nowrap pl-2 text-right">
                  {formatMoney(m.amount)}
                </td>
                <td className="pl-2">
                  {m.matched ? (
                    <span className="text-xs text-muted">Matched</span>
                  ) : (
                    choosing && (
                      <input
                        type="checkbox"
                        aria-label={`Choose ${describeMovement(m)} of ${m.date}`}
                        checked={chosen.has(m.journal_line_id)}
                        onChange={(e) =>
                          onChosen(withChoice(chosen, m.journal_line_id, e.target.checked))
                        }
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
  );
}

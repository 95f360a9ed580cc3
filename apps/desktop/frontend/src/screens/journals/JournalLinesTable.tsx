// The entry's lines (account, description, debit, credit) with their totals below.
import { X } from 'lucide-react';
import type { RefObject } from 'react';
import { formatMoney } from '../../lib/format/money';
import { SearchableSelect, inputClass, type SelectOption } from '../../lib/records';
import { MoneyField } from '../../lib/ui/MoneyField';
import { withAmount, type JournalLine, type JournalTotals } from './journalModel';

export function JournalLinesTable({
  gridRef,
  lines,
  totals,
  currency,
  accountChoices,
  locked,
  onChange,
  onRemove,
}: {
  gridRef: RefObject<HTMLTableElement | null>;
  lines: JournalLine[];
  totals: JournalTotals;
  currency: string;
  accountChoices: SelectOption[];
  locked: boolean;
  onChange: (key: number, change: Partial<JournalLine>) => void;
  onRemove: (key: number) => void;
}) {
  return (
    <div className="overflow-x-auto rounded-[var(--radius)] border border-line">
      <table ref={gridRef} className="w-full min-w-[40rem] text-sm" aria-label="Journal lines">
        <thead className="bg-surface-2 text-left text-xs font-medium text-fg-2">
          <tr>
            <th className="w-[32%] px-2 py-2">Account</th>
            <th className="px-2 py-2">Description</th>
            <th className="w-40 px-2 py-2 text-right">Debit</th>
            <th className="w-40 px-2 py-2 text-right">Credit</th>
            <th className="w-10 px-2 py-2">
              <span className="sr-only">Remove</span>
            </th>
          </tr>
        </thead>
        <tbody className="divide-y divide-line">
          {lines.map((line) => (
            <tr key={line.key} data-line={line.key} data-testid="journal-line">
              <td className="px-2 py-1.5">
                <SearchableSelect
                  aria-label="Account"
                  value={line.account_id}
                  options={accountChoices}
                  placeholder="Choose account…"
                  disabled={locked}
                  onChange={(account_id) => onChange(line.key, { account_id })}
                />
              </td>
              <td className="px-2 py-1.5">
                <input
                  aria-label="Description"
                  type="text"
                  maxLength={2000}
                  className={inputClass}
                  value={line.description}
                  disabled={locked}
                  onChange={(e) => onChange(line.key, { description: e.target.value })}
                />
              </td>
              <td className="px-2 py-1.5">
                <MoneyField
                  grouped
                  aria-label="Debit"
                  className={inputClass}
                  value={{ amount: line.debit, currency }}
                  fallbackCurrency={currency}
                  disabled={locked}
                  onChange={(m) => onChange(line.key, withAmount(line, 'debit', m.amount))}
                />
              </td>
              <td className="px-2 py-1.5">
                <MoneyField
                  grouped
                  aria-label="Credit"
                  className={inputClass}
                  value={{ amount: line.credit, currency }}
                  fallbackCurrency={currency}
                  disabled={locked}
                  onChange={(m) => onChange(line.key, withAmount(line, 'credit', m.amount))}
                />
              </td>
              <td className="px-2 py-1.5">
                {!locked && lines.length > 1 && (
                  <button
                    type="button"
                    aria-label="Remove line"
                    title="Remove line"
                    onClick={() => onRemove(line.key)}
                    className="rounded-md p-1 text-muted hover:bg-hover hover:text-danger"
                  >
                    <X aria-hidden="true" className="size-4" />
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
        <tfoot className="border-t border-line bg-surface-2 font-semibold text-fg">
          <tr>
            <td className="px-2 py-2" colSpan={2}>
              Total
            </td>
            <td className="px-2 py-2 text-right tabular" data-testid="total-debit">
              {formatMoney({ amount: totals.debit, currency })}
            </td>
            <td className="px-2 py-2 text-right tabular" data-testid="total-credit">
              {formatMoney({ amount: totals.credit, currency })}
            </td>
            <td />
          </tr>
        </tfoot>
      </table>
    </div>
  );
}

// A statement line the books lack becomes an expense, a transfer or a payment of an open
// document, matched to the line at once.
import { useMemo, useState } from 'react';
import { apiClient } from '../../lib/api';
import { formatMoney } from '../../lib/format/money';
import { useLocalList } from '../../lib/records';
import { LabelledField, inputClass, primaryButtonClass } from '../../lib/ui/form';
import { useOpenDocuments, type Act } from './bankData';
import {
  accountChoices,
  createTargetLabel,
  documentChoices,
  movementKinds,
  type StatementLine,
} from './bankLogic';

export function CreateMovement({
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
  const documents = useOpenDocuments(
    line.amount.amount > 0 ? 'invoices' : 'bills',
    kind === 'payment',
  );
  const options = useMemo(
    () =>
      kind === 'payment'
        ? documentChoices(documents.data ?? [], formatMoney)
        : accountChoices(accounts.data ?? [], kind, accountId),
    [kind, documents.data, accounts.data, accountId],
  );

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
        <LabelledField id="bank-create-target" label={createTargetLabel(kind, line)}>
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

// The bank reconciliation screen: a bank account chosen from the chart, and its reconciler.
import { useState } from 'react';
import { errorText } from '../../lib/api';
import { usePermissions } from '../../lib/session';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { PageHeader } from '../../lib/ui/PageHeader';
import { LabelledField, inputClass } from '../../lib/ui/form';
import { useBankAccounts } from './bankData';
import { Reconciler } from './Reconciler';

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
  const accounts = useBankAccounts();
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

// The expense editor: one amount before tax, an optional tax rate, and the two accounts.
import { useId, useMemo, useState } from 'react';
import type { DocumentRecord } from '../../../lib/documents';
import { today } from '../../../lib/format/dates';
import { DEFAULT_ENTRY_CURRENCY, formatMoney } from '../../../lib/format/money';
import { asText, inputClass, SearchableSelect } from '../../../lib/records';
import { usePermissions } from '../../../lib/session';
import { MoneyField } from '../../../lib/ui/MoneyField';
import type { Money } from '../../../lib/types';
import { EditorFrame } from './EditorFrame';
import { accountOptions, contactOptions, optionLabel, taxOptions, useMasterData } from './choices';
import { currencyFromBox, expensePreview } from './expenseModel';
import { rateLookup } from './lineModel';
import { dateText, useLoadDocument } from './useLoad';
import { useEditorFlows } from './useEditorFlows';
import { TotalRow, hintClass, labelClass } from '../../../lib/ui/form';

const idOrNull = (value: unknown) => asText(value) || null;

function moneyFrom(value: unknown): Money {
  const m = (value ?? {}) as { amount?: unknown; currency?: unknown };
  const amount = Number(m.amount);
  return {
    amount: Number.isFinite(amount) ? Math.trunc(amount) : 0,
    currency: typeof m.currency === 'string' && m.currency ? m.currency : DEFAULT_ENTRY_CURRENCY,
  };
}

export function ExpenseEditor({ id, doc }: { id?: string; doc?: DocumentRecord | null }) {
  const ids = useId();
  const { can } = usePermissions();
  const master = useMasterData();

  const [txnDate, setTxnDate] = useState(today);
  const [payeeId, setPayeeId] = useState<string | null>(null);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [paidFromId, setPaidFromId] = useState<string | null>(null);
  const [taxRateId, setTaxRateId] = useState<string | null>(null);
  const [amount, setAmount] = useState<Money>({ amount: 0, currency: DEFAULT_ENTRY_CURRENCY });
  const [memo, setMemo] = useState('');
  const [changed, setChanged] = useState(false);
  const [loaded, setLoaded] = useState<DocumentRecord | null>(null);

  useLoadDocument(doc, (d) => {
    setTxnDate(dateText(d.txn_date));
    setPayeeId(idOrNull(d.payee_id));
    setAccountId(idOrNull(d.account_id));
    setPaidFromId(idOrNull(d.paid_from_id));
    setTaxRateId(idOrNull(d.tax_rate_id));
    setAmount(moneyFrom(d.amount));
    setMemo(asText(d.memo));
    setChanged(false);
    setLoaded(d);
  });

  const status = asText(doc?.status) || 'draft';
  const editable = !id || status === 'draft';
  const change =
    <T,>(set: (value: T) => void) =>
    (value: T) => {
      set(value);
      setChanged(true);
    };

  const payees = useMemo(() => contactOptions(master.contacts, null), [master.contacts]);
  const expenseAccounts = useMemo(
    () => accountOptions(master.accounts, 'expense'),
    [master.accounts],
  );
  const paidFromAccounts = useMemo(
    () => accountOptions(master.accounts, 'asset'),
    [master.accounts],
  );
  const taxChoices = useMemo(() => taxOptions(master.taxRates), [master.taxRates]);
  const rates = useMemo(() => rateLookup(master.taxRates), [master.taxRates]);

  const flows = useEditorFlows({
    kind: 'expenses',
    id,
    editable,
    body: () => ({
      txn_date: txnDate,
      payee_id: payeeId,
      account_id: accountId ?? '',
      paid_from_id: paidFromId ?? '',
      tax_rate_id: taxRateId,
      amount,
      memo,
    }),
    detail: () => optionLabel(payees, payeeId),
    onAnswered: () => setChanged(false),
  });

  const shown =
    loaded && !changed
      ? {
          amount: moneyFrom(loaded.amount),
          tax: moneyFrom(loaded.tax),
          total: moneyFrom(loaded.total),
        }
      : expensePreview(amount, taxRateId ? (rates.get(taxRateId) ?? 0) : 0);

  return (
    <EditorFrame
      kind="expenses"
      id={id}
      number={doc?.number}
      status={status}
      editable={editable}
      flows={flows}
      canPost={can('posting.post')}
      canVoid={can('posting.void')}
    >
      <div className="grid grid-cols-1 gap-4 md:grid-cols-3">
        <div>
          <label htmlFor={`${ids}-date`} className={labelClass}>
            Date
          </label>
          <input
            id={`${ids}-date`}
            type="date"
            className={inputClass}
            value={txnDate}
            disabled={!editable}
            onChange={(e) => change(setTxnDate)(e.target.value)}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-payee`} className={labelClass}>
            Payee
          </label>
          <SearchableSelect
            id={`${ids}-payee`}
            value={payeeId}
            options={payees}
            placeholder="Who was paid?"
            clearable
            disabled={!editable}
            onChange={change(setPayeeId)}
          />
          <p className={hintClass}>Optional</p>
        </div>
        <div>
          <label htmlFor={`${ids}-currency`} className={labelClass}>
            Currency
          </label>
          <input
            id={`${ids}-currency`}
            type="text"
            maxLength={3}
            className={`${inputClass} uppercase`}
            value={amount.currency}
            disabled={!editable}
            onChange={(e) =>
              change(setAmount)({
                amount: amount.amount,
                currency: currencyFromBox(e.target.value),
              })
            }
          />
        </div>
        <div>
          <label htmlFor={`${ids}-account`} className={labelClass}>
            Expense account
          </label>
          <SearchableSelect
            id={`${ids}-account`}
            value={accountId}
            options={expenseAccounts}
            placeholder="Choose account…"
            disabled={!editable}
            onChange={change(setAccountId)}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-paid-from`} className={labelClass}>
            Paid from
          </label>
          <SearchableSelect
            id={`${ids}-paid-from`}
            value={paidFromId}
            options={paidFromAccounts}
            placeholder="Choose account…"
            disabled={!editable}
            onChange={change(setPaidFromId)}
          />
          <p className={hintClass}>Bank or cash account</p>
        </div>
        <div>
          <label htmlFor={`${ids}-tax`} className={labelClass}>
            Tax
          </label>
          <SearchableSelect
            id={`${ids}-tax`}
            value={taxRateId}
            options={taxChoices}
            placeholder="No tax"
            clearable
            disabled={!editable}
            onChange={change(setTaxRateId)}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-amount`} className={labelClass}>
            Amount before tax
          </label>
          <MoneyField
            grouped
            id={`${ids}-amount`}
            className={inputClass}
            value={amount}
            disabled={!editable}
            onChange={change(setAmount)}
          />
        </div>
      </div>

      <div className="grid grid-cols-1 gap-6 md:grid-cols-[1fr_20rem]">
        <div>
          <label htmlFor={`${ids}-memo`} className={labelClass}>
            Memo
          </label>
          <textarea
            id={`${ids}-memo`}
            rows={3}
            className={`${inputClass} h-auto py-2`}
            value={memo}
            disabled={!editable}
            onChange={(e) => change(setMemo)(e.target.value)}
          />
        </div>
        <dl className="space-y-1 text-sm" aria-label="Totals">
          <TotalRow label="Amount" value={formatMoney(shown.amount)} />
          <TotalRow label="Tax" value={formatMoney(shown.tax)} />
          <TotalRow label="Total paid" value={formatMoney(shown.total)} strong />
        </dl>
      </div>

      {editable && (
        <p className="text-xs text-muted">Ctrl+S saves the draft, Ctrl+Enter saves and posts.</p>
      )}
    </EditorFrame>
  );
}

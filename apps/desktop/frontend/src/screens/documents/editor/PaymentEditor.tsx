// The payment editor: who paid or was paid, how much, and which posted documents it settles.
import { useEffect, useId, useMemo, useState } from 'react';
import { useDocumentList, type DocumentRecord } from '../../../lib/documents';
import { today } from '../../../lib/format/dates';
import { DEFAULT_ENTRY_CURRENCY, formatMoney } from '../../../lib/format/money';
import { asText, inputClass, SearchableSelect } from '../../../lib/records';
import { usePermissions } from '../../../lib/session';
import { MoneyField } from '../../../lib/ui/MoneyField';
import type { Money } from '../../../lib/types';
import { EditorFrame } from './EditorFrame';
import { accountOptions, contactOptions, optionLabel, useMasterData } from './choices';
import { currencyFromBox } from './expenseModel';
import {
  allocationItems,
  allocationsFrom,
  appliedTotal,
  applyCell,
  applyOldestFirst,
  openDocuments,
} from './paymentModel';
import { clearPrefill, readPrefill } from './prefill';
import { dateText, useLoadDocument } from './useLoad';
import { useEditorFlows } from './useEditorFlows';
import { buttonClass, hintClass, labelClass } from '../../../lib/ui/form';

type PaymentKind = 'received' | 'made';

const TYPE_TEXTS: Record<
  PaymentKind,
  {
    party: string;
    account: string;
    section: string;
    column: string;
    choose: string;
    none: string;
    credit: string;
    voidText: string;
  }
> = {
  received: {
    party: 'Customer',
    account: 'Deposit to',
    section: 'Apply to invoices',
    column: 'Invoice',
    choose: 'Choose a customer to see what they owe.',
    none: 'No posted invoices with a balance in',
    credit: 'The part not applied stays on the account as customer credit.',
    voidText:
      'Voiding posts a reversing entry. The invoices this payment settled owe their balance again.',
  },
  made: {
    party: 'Supplier',
    account: 'Paid from',
    section: 'Apply to bills',
    column: 'Bill',
    choose: 'Choose a supplier to see what they owe.',
    none: 'No posted bills with a balance in',
    credit: 'The part not applied stays on the account as a supplier credit.',
    voidText:
      'Voiding posts a reversing entry. The bills this payment settled owe their balance again.',
  },
};

const PARTY_KINDS: Record<PaymentKind, string[]> = {
  received: ['customer', 'both'],
  made: ['supplier', 'both'],
};

function moneyFrom(value: unknown): Money {
  const m = (value ?? {}) as { amount?: unknown; currency?: unknown };
  const amount = Number(m.amount);
  return {
    amount: Number.isFinite(amount) ? Math.trunc(amount) : 0,
    currency: typeof m.currency === 'string' ? m.currency : DEFAULT_ENTRY_CURRENCY,
  };
}

export function PaymentEditor({ id, doc }: { id?: string; doc?: DocumentRecord | null }) {
  const ids = useId();
  const { can } = usePermissions();
  const master = useMasterData();

  // A new payment starts from what an invoice or bill left for it, once.
  const [prefill] = useState(() => (id ? null : readPrefill()));
  useEffect(() => {
    if (!id) clearPrefill();
  }, [id]);

  const [type, setType] = useState<PaymentKind>(prefill?.kind ?? 'received');
  const [contactId, setContactId] = useState<string | null>(prefill?.contact_id || null);
  const [txnDate, setTxnDate] = useState(today);
  const [amount, setAmount] = useState<Money>(
    prefill?.amount ?? { amount: 0, currency: DEFAULT_ENTRY_CURRENCY },
  );
  const [accountId, setAccountId] = useState<string | null>(null);
  const [method, setMethod] = useState('');
  const [memo, setMemo] = useState('');
  const [allocations, setAllocations] = useState<Map<string, number>>(() =>
    prefill && prefill.document_id
      ? new Map([[prefill.document_id, prefill.amount.amount]])
      : new Map(),
  );

  useLoadDocument(doc, (d) => {
    setType(d.kind === 'made' ? 'made' : 'received');
    setContactId(asText(d.contact_id) || null);
    setTxnDate(dateText(d.txn_date));
    setAmount(moneyFrom(d.amount));
    setAccountId(asText(d.account_id) || null);
    setMethod(asText(d.method));
    setMemo(asText(d.memo));
    setAllocations(allocationsFrom(d.items));
  });

  const status = asText(doc?.status) || 'draft';
  const editable = !id || status === 'draft';
  const currency = amount.currency || DEFAULT_ENTRY_CURRENCY;
  const texts = TYPE_TEXTS[type];
  const documentType = type === 'received' ? 'invoice' : 'bill';

  const contacts = useMemo(
    () => contactOptions(master.contacts, PARTY_KINDS[type]),
    [master.contacts, type],
  );
  const bankAccounts = useMemo(() => accountOptions(master.accounts, 'asset'), [master.accounts]);

  const invoices = useDocumentList('invoices', { enabled: type === 'received' });
  const bills = useDocumentList('bills', { enabled: type === 'made' });
  const source = type === 'received' ? invoices.data : bills.data;
  const open = useMemo(
    () => openDocuments(source, contactId, currency, allocations),
    [source, contactId, currency, allocations],
  );

  const applied = appliedTotal(allocations);
  const remainder = amount.amount - applied;

  const flows = useEditorFlows({
    kind: 'payments',
    id,
    editable,
    body: () => ({
      kind: type,
      contact_id: contactId ?? '',
      txn_date: txnDate,
      amount,
      account_id: accountId ?? '',
      method,
      memo,
      items: allocationItems(allocations, documentType, currency),
    }),
    detail: () => optionLabel(contacts, contactId),
    onAnswered: () => undefined,
  });

  const setCell = (docId: string, entered: number, owed: number) => {
    const next = new Map(allocations);
    next.set(docId, applyCell(entered, owed, allocations.get(docId) ?? 0));
    setAllocations(next);
  };

  return (
    <EditorFrame
      kind="payments"
      id={id}
      number={doc?.number}
      status={status}
      editable={editable}
      flows={flows}
      canPost={can('posting.post')}
      canVoid={can('posting.void')}
      voidText={texts.voidText}
    >
      <div className="grid grid-cols-1 gap-4 md:grid-cols-4">
        <fieldset>
          <legend className={labelClass}>Type</legend>
          <div role="radiogroup" aria-label="Payment type" className="flex h-9 items-center gap-4">
            {(['received', 'made'] as const).map((value) => (
              <label key={value} className="flex items-center gap-1.5 text-sm text-fg">
                <input
                  type="radio"
                  name={`${ids}-type`}
                  value={value}
                  checked={type === value}
                  disabled={!editable || !!id}
                  onChange={() => {
                    setType(value);
                    setContactId(null);
                    setAllocations(new Map());
                  }}
                />
                {value === 'received' ? 'Received' : 'Made'}
              </label>
            ))}
          </div>
        </fieldset>
        <div className="md:col-span-2">
          <label htmlFor={`${ids}-contact`} className={labelClass}>
            {texts.party}
          </label>
          <SearchableSelect
            id={`${ids}-contact`}
            value={contactId}
            options={contacts}
            placeholder="Select…"
            disabled={!editable}
            onChange={(value) => {
              setContactId(value);
              setAllocations(new Map());
            }}
          />
        </div>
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
            onChange={(e) => setTxnDate(e.target.value)}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-amount`} className={labelClass}>
            Amount
          </label>
          <MoneyField
            grouped
            id={`${ids}-amount`}
            className={inputClass}
            value={amount}
            disabled={!editable}
            onChange={setAmount}
          />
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
            onChange={(e) => {
              setAmount({ amount: amount.amount, currency: currencyFromBox(e.target.value) });
              setAllocations(new Map());
            }}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-account`} className={labelClass}>
            {texts.account}
          </label>
          <SearchableSelect
            id={`${ids}-account`}
            value={accountId}
            options={bankAccounts}
            placeholder="Choose account…"
            disabled={!editable}
            onChange={setAccountId}
          />
          <p className={hintClass}>Bank or cash account</p>
        </div>
        <div>
          <label htmlFor={`${ids}-method`} className={labelClass}>
            Method
          </label>
          <input
            id={`${ids}-method`}
            type="text"
            className={inputClass}
            placeholder="Bank, cash, mobile money…"
            value={method}
            disabled={!editable}
            onChange={(e) => setMethod(e.target.value)}
          />
        </div>
      </div>

      <section aria-label={texts.section} className="space-y-3">
        <div className="flex items-center justify-between gap-3">
          <h3 className="text-sm font-semibold text-fg">{texts.section}</h3>
          {editable && open.length > 0 && (
            <button
              type="button"
              className={buttonClass}
              disabled={amount.amount <= 0}
              onClick={() => setAllocations(new Map(applyOldestFirst(open, amount.amount)))}
            >
              Apply oldest first
            </button>
          )}
        </div>
        {!contactId ? (
          <p className="text-sm text-muted">{texts.choose}</p>
        ) : open.length === 0 && allocations.size === 0 ? (
          <p className="text-sm text-muted">{`${texts.none} ${currency}.`}</p>
        ) : (
          <div className="relative overflow-x-auto rounded-[var(--radius)] border border-line">
            <table className="w-full min-w-[560px] text-sm">
              <thead className="bg-surface-2 text-left text-xs font-medium text-fg-2">
                <tr>
                  <th className="px-3 py-2">{texts.column}</th>
                  <th className="px-3 py-2">Due</th>
                  <th className="px-3 py-2 text-right">Total</th>
                  <th className="px-3 py-2 text-right">Outstanding</th>
                  <th className="w-40 px-3 py-2 text-right">Apply</th>
                </tr>
              </thead>
              <tbody className="divide-y divide-line">
                {open.map((d) => (
                  <tr key={d.id} data-testid="open-document">
                    <td className="px-3 py-1.5">{d.number}</td>
                    <td className="px-3 py-1.5">{d.due_date ? d.due_date.slice(0, 10) : '—'}</td>
                    <td className="px-3 py-1.5 text-right tabular">{formatMoney(d.total)}</td>
                    <td className="px-3 py-1.5 text-right tabular">
                      {formatMoney({ amount: d.open, currency })}
                    </td>
                    <td className="px-3 py-1.5">
                      <MoneyField
                        grouped
                        aria-label={`Apply to ${d.number}`}
                        className={inputClass}
                        value={{ amount: allocations.get(d.id) ?? 0, currency }}
                        disabled={!editable}
                        onChange={(m) => setCell(d.id, m.amount, d.open)}
                      />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </section>

      <div className="grid grid-cols-1 gap-6 md:grid-cols-[1fr_20rem]">
        <div>
          <label htmlFor={`${ids}-memo`} className={labelClass}>
            Memo
          </label>
          <textarea
            id={`${ids}-memo`}
            rows={2}
            className={`${inputClass} h-auto py-2`}
            value={memo}
            disabled={!editable}
            onChange={(e) => setMemo(e.target.value)}
          />
        </div>
        <div>
          <dl className="space-y-1 text-sm" aria-label="Summary">
            <SummaryRow label="Payment" value={formatMoney({ amount: amount.amount, currency })} />
            <SummaryRow label="Applied" value={formatMoney({ amount: applied, currency })} />
            <SummaryRow
              label={remainder < 0 ? 'Over-applied' : 'Not applied'}
              value={formatMoney({ amount: Math.abs(remainder), currency })}
              danger={remainder < 0}
            />
          </dl>
          {remainder > 0 && applied > 0 && (
            <p className="mt-2 text-xs text-muted">{texts.credit}</p>
          )}
        </div>
      </div>

      {editable && (
        <p className="text-xs text-muted">Ctrl+S saves the draft, Ctrl+Enter saves and posts.</p>
      )}
    </EditorFrame>
  );
}

function SummaryRow({
  label,
  value,
  danger = false,
}: {
  label: string;
  value: string;
  danger?: boolean;
}) {
  return (
    <div
      className={`flex justify-between gap-4 ${danger ? 'font-semibold text-danger' : 'text-fg-2'}`}
    >
      <dt>{label}</dt>
      <dd className="tabular">{value}</dd>
    </div>
  );
}

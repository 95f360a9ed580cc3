// The editor of invoices and bills: header fields, the line editor and the totals.
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import type { DocumentRecord } from '../../../lib/documents';
import { today } from '../../../lib/format/dates';
import { DEFAULT_ENTRY_CURRENCY, formatMoney } from '../../../lib/format/money';
import { asText, inputClass, SearchableSelect } from '../../../lib/records';
import { usePermissions } from '../../../lib/session';
import type { Money } from '../../../lib/types';
import { EditorFrame } from './EditorFrame';
import {
  accountOptions,
  byId,
  contactOptions,
  itemOptions,
  optionLabel,
  taxOptions,
  useMasterData,
} from './choices';
import { TemplateLink } from '../../recurring/TemplateLink';
import { LineEditor } from './LineEditor';
import {
  BILL_FILL,
  INVOICE_FILL,
  LINES_NEED_FIXING,
  lineProblems,
  linesBody,
  linesFrom,
  newLine,
  rateLookup,
  shownTotals,
  type ItemFill,
  type Line,
} from './lineModel';
import { prefillFor, storePrefill, type PaymentPrefill } from './prefill';
import { dueFromTerms } from './terms';
import { dateText, useLoadDocument } from './useLoad';
import { useEditorFlows } from './useEditorFlows';
import { hintClass, labelClass, TotalRow } from '../../../lib/ui/form';

interface LineKindConfig {
  kind: 'invoices' | 'bills';
  partyLabel: string;
  partyPlaceholder: string;
  partyKinds: string[];
  dateLabel: string;
  accountLabel: string;
  accountPlaceholder: string;
  paymentLabel: string;
  paymentKind: PaymentPrefill['kind'];
  documentType: PaymentPrefill['document_type'];
  fill: ItemFill;
}

export const LINE_KINDS: Record<'invoices' | 'bills', LineKindConfig> = {
  invoices: {
    kind: 'invoices',
    partyLabel: 'Customer',
    partyPlaceholder: 'Select customer…',
    partyKinds: ['customer', 'both'],
    dateLabel: 'Invoice date',
    accountLabel: 'Income account',
    accountPlaceholder: 'Sales Income',
    paymentLabel: 'Record payment',
    paymentKind: 'received',
    documentType: 'invoice',
    fill: INVOICE_FILL,
  },
  bills: {
    kind: 'bills',
    partyLabel: 'Supplier',
    partyPlaceholder: 'Select supplier…',
    partyKinds: ['supplier', 'both'],
    dateLabel: 'Bill date',
    accountLabel: 'Expense account',
    accountPlaceholder: 'Choose account…',
    paymentLabel: 'Pay bill',
    paymentKind: 'made',
    documentType: 'bill',
    fill: BILL_FILL,
  },
};

export interface LineDocumentEditorProps {
  kind: 'invoices' | 'bills';
  id?: string;
  doc?: DocumentRecord | null;
}

export function LineDocumentEditor({ kind, id, doc }: LineDocumentEditorProps) {
  const config = LINE_KINDS[kind];
  const ids = useId();
  const navigate = useNavigate();
  const { can } = usePermissions();
  const master = useMasterData();

  const [contactId, setContactId] = useState('');
  const [txnDate, setTxnDate] = useState(today);
  const [dueDate, setDueDate] = useState('');
  const [currency, setCurrency] = useState(DEFAULT_ENTRY_CURRENCY);
  const [memo, setMemo] = useState('');
  const [supplierRef, setSupplierRef] = useState('');
  const [lines, setLines] = useState<Line[]>(() => [newLine(DEFAULT_ENTRY_CURRENCY)]);
  const [changed, setChanged] = useState(false);
  const [loaded, setLoaded] = useState<DocumentRecord | null>(null);
  // The due date follows the contact's terms and the document date until the user types one.
  const [dueByTerms, setDueByTerms] = useState(false);
  // A loaded draft without a due date takes it from its contact's terms once they are known.
  const fillDueOnLoad = useRef(false);

  useLoadDocument(doc, (d) => {
    const cur = typeof d.currency === 'string' ? d.currency : DEFAULT_ENTRY_CURRENCY;
    setContactId(asText(d.contact_id));
    setTxnDate(dateText(d.txn_date));
    setDueDate(dateText(d.due_date));
    setCurrency(cur);
    setMemo(asText(d.memo));
    setSupplierRef(asText(d.supplier_ref));
    setLines(linesFrom(d.items, cur));
    setChanged(false);
    setLoaded(d);
    setDueByTerms(false);
    fillDueOnLoad.current = dateText(d.due_date) === '' && asText(d.status || 'draft') === 'draft';
  });

  const status = asText(doc?.status) || 'draft';
  const editable = !id || status === 'draft';
  const touch = () => {
    setChanged(true);
    flows.edited();
  };

  const partyChoices = useMemo(
    () => contactOptions(master.contacts, config.partyKinds),
    [master.contacts, config.partyKinds],
  );
  const itemChoices = useMemo(() => itemOptions(master.items), [master.items]);
  const taxChoices = useMemo(() => taxOptions(master.taxRates), [master.taxRates]);
  const accountChoices = useMemo(() => accountOptions(master.accounts), [master.accounts]);
  const itemsById = useMemo(() => byId(master.items), [master.items]);
  const contactsById = useMemo(() => byId(master.contacts), [master.contacts]);

  useEffect(() => {
    if (!fillDueOnLoad.current || contactId === '') return;
    const contact = contactsById.get(contactId);
    if (!contact) return; // the contacts are still being read
    fillDueOnLoad.current = false;
    const due = dueFromTerms(txnDate, contact);
    if (due) {
      setDueDate(due);
      setDueByTerms(true);
    }
  }, [contactsById, contactId, txnDate]);
  const rates = useMemo(() => rateLookup(master.taxRates), [master.taxRates]);

  const body = () => {
    const out: Record<string, unknown> = {
      contact_id: contactId,
      txn_date: txnDate,
      due_date: dueDate === '' ? null : dueDate,
      currency,
      memo,
      items: linesBody(lines, currency),
    };
    if (kind === 'bills') out.supplier_ref = supplierRef;
    return out;
  };

  const flows = useEditorFlows({
    kind,
    id,
    editable,
    body,
    detail: () => optionLabel(partyChoices, contactId),
    onAnswered: () => setChanged(false),
    check: () => (lineProblems(lines).size > 0 ? LINES_NEED_FIXING : null),
  });

  const totals = shownTotals(lines, currency, rates, loaded && !changed ? loaded : null);
  const posted = status === 'posted';
  const money = (m: Money) => formatMoney(m);

  const payment =
    doc && posted && can('payments.create')
      ? {
          label: config.paymentLabel,
          onClick: () => {
            storePrefill(prefillFor(doc, config.paymentKind, config.documentType));
            void navigate({ to: '/app/payments/new' });
          },
        }
      : null;

  return (
    <EditorFrame
      kind={kind}
      id={id}
      number={doc?.number}
      status={status}
      editable={editable}
      flows={flows}
      canPost={can('posting.post')}
      canVoid={can('posting.void')}
      withPdf
      payment={payment}
    >
      {kind === 'invoices' && asText(doc?.recurring_template_id) !== '' && (
        <TemplateLink templateId={asText(doc?.recurring_template_id)} />
      )}
      <div className="grid grid-cols-1 gap-4 md:grid-cols-4">
        <div>
          <label htmlFor={`${ids}-party`} className={labelClass}>
            {config.partyLabel}
          </label>
          <SearchableSelect
            id={`${ids}-party`}
            value={contactId || null}
            options={partyChoices}
            placeholder={config.partyPlaceholder}
            disabled={!editable}
            onChange={(value) => {
              setContactId(value ?? '');
              const due = value ? dueFromTerms(txnDate, contactsById.get(value)) : null;
              if (due) {
                setDueDate(due);
                setDueByTerms(true);
              }
              touch();
            }}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-date`} className={labelClass}>
            {config.dateLabel}
          </label>
          <input
            id={`${ids}-date`}
            type="date"
            className={inputClass}
            value={txnDate}
            disabled={!editable}
            onChange={(e) => {
              setTxnDate(e.target.value);
              const due = dueByTerms
                ? dueFromTerms(e.target.value, contactsById.get(contactId))
                : null;
              if (due) setDueDate(due);
              touch();
            }}
          />
        </div>
        <div>
          <label htmlFor={`${ids}-due`} className={labelClass}>
            Due date
          </label>
          <input
            id={`${ids}-due`}
            type="date"
            className={inputClass}
            value={dueDate}
            disabled={!editable}
            aria-describedby={`${ids}-due-hint`}
            onChange={(e) => {
              setDueDate(e.target.value);
              setDueByTerms(false);
              touch();
            }}
          />
          <p id={`${ids}-due-hint`} className={hintClass}>
            Blank uses the contact's payment terms
          </p>
        </div>
        {kind === 'bills' && (
          <div className="md:col-span-2">
            <label htmlFor={`${ids}-ref`} className={labelClass}>
              Supplier reference
            </label>
            <input
              id={`${ids}-ref`}
              type="text"
              className={inputClass}
              placeholder="Their invoice number"
              value={supplierRef}
              disabled={!editable}
              onChange={(e) => {
                setSupplierRef(e.target.value);
                touch();
              }}
            />
          </div>
        )}
        <div>
          <label htmlFor={`${ids}-currency`} className={labelClass}>
            Currency
          </label>
          <input
            id={`${ids}-currency`}
            type="text"
            maxLength={3}
            className={`${inputClass} uppercase`}
            value={currency}
            disabled={!editable}
            onChange={(e) => {
              setCurrency(e.target.value.toUpperCase().slice(0, 3));
              touch();
            }}
          />
        </div>
      </div>

      <LineEditor
        lines={lines}
        currency={currency}
        editable={editable}
        fill={config.fill}
        itemsById={itemsById}
        itemChoices={itemChoices}
        taxChoices={taxChoices}
        accountChoices={accountChoices}
        accountLabel={config.accountLabel}
        accountPlaceholder={config.accountPlaceholder}
        onChange={(next) => {
          setLines(next);
          touch();
        }}
      />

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
            onChange={(e) => {
              setMemo(e.target.value);
              touch();
            }}
          />
        </div>
        <dl className="space-y-1 text-sm" aria-label="Totals">
          <TotalRow label="Subtotal" value={money(totals.subtotal)} />
          <TotalRow label="Tax" value={money(totals.tax)} />
          <TotalRow label="Total" value={money(totals.total)} strong />
          {posted && doc && (
            <>
              <TotalRow label="Paid" value={formatMoney(moneyIn(doc.paid, currency))} />
              <TotalRow
                label="Outstanding"
                value={formatMoney(moneyIn(doc.outstanding, currency))}
              />
            </>
          )}
          {totals.preview && editable && (
            <p className="pt-1 text-xs text-muted">
              Preview. The server recalculates the totals when you save.
            </p>
          )}
        </dl>
      </div>

      {editable && (
        <p className="text-xs text-muted">
          Enter moves to the next field and adds a line after the last one. Ctrl+S saves the draft,
          Ctrl+Enter saves and posts.
        </p>
      )}
    </EditorFrame>
  );
}

function moneyIn(value: unknown, currency: string): Money {
  const m = (value ?? {}) as { amount?: unknown; currency?: unknown };
  const amount = Number(m.amount);
  return {
    amount: Number.isFinite(amount) ? amount : 0,
    currency: typeof m.currency === 'string' ? m.currency : currency,
  };
}

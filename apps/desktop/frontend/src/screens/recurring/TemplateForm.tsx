// The form of a recurring invoice: customer, currency, the lines (with the invoices' own line
// editor), memo, and the schedule.
import { useId, useMemo, useState, type FormEvent } from 'react';
import { SearchableSelect } from '../../lib/records';
import { describedBy, hintClass, LabelledField, primaryButtonClass } from '../../lib/ui/form';
import { inputClass } from '../../lib/records';
import {
  accountOptions,
  byId,
  contactOptions,
  itemOptions,
  taxOptions,
  useMasterData,
} from '../documents/editor/choices';
import { LineEditor } from '../documents/editor/LineEditor';
import { INVOICE_FILL } from '../documents/editor/lineModel';
import {
  FREQUENCIES,
  formProblems,
  MODES,
  WEEKDAYS,
  type Frequency,
  type Mode,
  type TemplateForm as Form,
} from './recurringModel';

const CUSTOMER_KINDS = ['customer', 'both'];

export interface TemplateFormProps {
  initial: Form;
  submitLabel: string;
  submitting: boolean;
  hint?: string;
  readOnly?: boolean;
  onSubmit: (form: Form) => Promise<void> | void;
}

export function TemplateForm({
  initial,
  submitLabel,
  submitting,
  hint,
  readOnly = false,
  onSubmit,
}: TemplateFormProps) {
  const ids = useId();
  const master = useMasterData();
  const [form, setForm] = useState<Form>(initial);
  const [tried, setTried] = useState(false);
  const set = <K extends keyof Form>(key: K, value: Form[K]) =>
    setForm((f) => ({ ...f, [key]: value }));

  const customerChoices = useMemo(
    () => contactOptions(master.contacts, CUSTOMER_KINDS),
    [master.contacts],
  );
  const itemChoices = useMemo(() => itemOptions(master.items), [master.items]);
  const taxChoices = useMemo(() => taxOptions(master.taxRates), [master.taxRates]);
  const accountChoices = useMemo(() => accountOptions(master.accounts), [master.accounts]);
  const itemsById = useMemo(() => byId(master.items), [master.items]);

  const problems = formProblems(form);
  const shown = tried ? problems : {};
  const id = (name: string) => `${ids}-${name}`;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    setTried(true);
    if (Object.keys(problems).length > 0) return;
    void onSubmit(form);
  };

  return (
    <form
      onSubmit={submit}
      noValidate
      className="max-w-4xl space-y-5"
      aria-label="Recurring invoice"
    >
      <fieldset disabled={readOnly} className="space-y-5">
        <div className="grid grid-cols-1 gap-4 md:grid-cols-3">
          <LabelledField id={id('name')} label="Name" problem={shown.name}>
            <input
              id={id('name')}
              type="text"
              className={inputClass}
              placeholder="Monthly retainer"
              maxLength={200}
              value={form.name}
              aria-describedby={describedBy(id('name'), null, shown.name)}
              onChange={(e) => set('name', e.target.value)}
            />
          </LabelledField>
          <LabelledField id={id('customer')} label="Customer" problem={shown.contact_id}>
            <SearchableSelect
              id={id('customer')}
              value={form.contact_id || null}
              options={customerChoices}
              placeholder="Select customer…"
              disabled={readOnly}
              onChange={(value) => set('contact_id', value ?? '')}
            />
          </LabelledField>
          <LabelledField id={id('currency')} label="Currency" problem={shown.currency}>
            <input
              id={id('currency')}
              type="text"
              maxLength={3}
              className={`${inputClass} uppercase`}
              value={form.currency}
              onChange={(e) => set('currency', e.target.value.toUpperCase().slice(0, 3))}
            />
          </LabelledField>
        </div>

        <fieldset className="rounded-[var(--radius)] border border-line p-4">
          <legend className="px-1 text-sm font-semibold text-fg">Schedule</legend>
          <div className="grid grid-cols-1 gap-4 md:grid-cols-4">
            <LabelledField id={id('interval')} label="Repeat every" problem={shown.interval}>
              <input
                id={id('interval')}
                type="number"
                min={1}
                max={1000}
                className={inputClass}
                value={Number.isFinite(form.interval) ? form.interval : ''}
                onChange={(e) => set('interval', Math.trunc(Number(e.target.value)))}
              />
            </LabelledField>
            <LabelledField id={id('frequency')} label="Period">
              <select
                id={id('frequency')}
                className={inputClass}
                value={form.frequency}
                onChange={(e) => {
                  set('frequency', e.target.value as Frequency);
                  set('day', 0);
                }}
              >
                {FREQUENCIES.map((f) => (
                  <option key={f.value} value={f.value}>
                    {f.label}
                  </option>
                ))}
              </select>
            </LabelledField>
            {form.frequency === 'weeks' && (
              <LabelledField id={id('day')} label="On">
                <select
                  id={id('day')}
                  className={inputClass}
                  value={form.day}
                  onChange={(e) => set('day', Number(e.target.value))}
                >
                  <option value={0}>The start date's weekday</option>
                  {WEEKDAYS.map((name, i) => (
                    <option key={name} value={i + 1}>
                      {name}
                    </option>
                  ))}
                </select>
              </LabelledField>
            )}
            {form.frequency === 'months' && (
              <LabelledField
                id={id('day')}
                label="On day"
                hint="Days past a month's end fall on its last day"
              >
                <select
                  id={id('day')}
                  className={inputClass}
                  value={form.day}
                  aria-describedby={describedBy(id('day'), true, null)}
                  onChange={(e) => set('day', Number(e.target.value))}
                >
                  <option value={0}>The start date's day</option>
                  {Array.from({ length: 31 }, (_, i) => (
                    <option key={i + 1} value={i + 1}>
                      {i + 1}
                    </option>
                  ))}
                </select>
              </LabelledField>
            )}
            <LabelledField id={id('mode')} label="Each invoice">
              <select
                id={id('mode')}
                className={inputClass}
                value={form.mode}
                onChange={(e) => set('mode', e.target.value as Mode)}
              >
                {MODES.map((m) => (
                  <option key={m.value} value={m.value}>
                    {m.label}
                  </option>
                ))}
              </select>
            </LabelledField>
            <LabelledField id={id('start')} label="Start date" problem={shown.start_date}>
              <input
                id={id('start')}
                type="date"
                className={inputClass}
                value={form.start_date}
                onChange={(e) => set('start_date', e.target.value)}
              />
            </LabelledField>
            <LabelledField id={id('end')} label="End date" hint="Optional" problem={shown.end_date}>
              <input
                id={id('end')}
                type="date"
                className={inputClass}
                value={form.end_date}
                aria-describedby={describedBy(id('end'), true, shown.end_date)}
                onChange={(e) => set('end_date', e.target.value)}
              />
            </LabelledField>
            <LabelledField
              id={id('count')}
              label="Number of invoices"
              hint="Blank for no limit"
              problem={shown.occurrences}
            >
              <input
                id={id('count')}
                type="number"
                min={1}
                className={inputClass}
                value={form.occurrences}
                aria-describedby={describedBy(id('count'), true, shown.occurrences)}
                onChange={(e) => set('occurrences', e.target.value)}
              />
            </LabelledField>
          </div>
        </fieldset>

        <LineEditor
          lines={form.lines}
          currency={form.currency}
          editable={!readOnly}
          fill={INVOICE_FILL}
          itemsById={itemsById}
          itemChoices={itemChoices}
          taxChoices={taxChoices}
          accountChoices={accountChoices}
          accountLabel="Account"
          accountPlaceholder="Sales Income"
          onChange={(lines) => set('lines', lines)}
        />
        {shown.lines && <p className="text-sm text-danger">{shown.lines}</p>}

        <LabelledField id={id('memo')} label="Memo">
          <textarea
            id={id('memo')}
            rows={3}
            className={`${inputClass} h-auto py-2`}
            value={form.memo}
            onChange={(e) => set('memo', e.target.value)}
          />
        </LabelledField>
      </fieldset>

      {!readOnly && (
        <div className="flex flex-wrap items-center gap-3">
          <button type="submit" className={primaryButtonClass} disabled={submitting}>
            {submitting ? 'Saving…' : submitLabel}
          </button>
          {hint && <p className={hintClass}>{hint}</p>}
        </div>
      )}
    </form>
  );
}

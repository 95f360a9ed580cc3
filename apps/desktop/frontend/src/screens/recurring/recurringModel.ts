// Recurring invoice templates as the screens see them: the form's state, the record saved to the
// local store, the schedule in words, and the status shown in the list. The server makes the
// invoices; what it has done so far arrives in the record's `run_state`.
import { asText, type Row } from '../../lib/records';
import { linesBody, linesFrom, newLine, type Line } from '../documents/editor/lineModel';

export const MODEL = 'recurring_invoices';
export const LIST_PATH = '/app/recurring_invoices';
export const editPath = (id: string) => `/app/recurring_invoices/${id}/edit`;

export type Frequency = 'days' | 'weeks' | 'months' | 'years';
export type Mode = 'draft' | 'post';

export const FREQUENCIES: { value: Frequency; label: string }[] = [
  { value: 'days', label: 'Days' },
  { value: 'weeks', label: 'Weeks' },
  { value: 'months', label: 'Months' },
  { value: 'years', label: 'Years' },
];

export const WEEKDAYS = [
  'Monday',
  'Tuesday',
  'Wednesday',
  'Thursday',
  'Friday',
  'Saturday',
  'Sunday',
] as const;

export const MODES: { value: Mode; label: string }[] = [
  { value: 'draft', label: 'Draft for review' },
  { value: 'post', label: 'Posted' },
];

export interface TemplateForm {
  name: string;
  contact_id: string;
  currency: string;
  memo: string;
  lines: Line[];
  frequency: Frequency;
  interval: number;
  /** Weekday (1 Monday .. 7 Sunday) or day of the month (1 .. 31); 0 follows the start date. */
  day: number;
  start_date: string;
  end_date: string;
  /** How many invoices in all; empty for no limit. */
  occurrences: string;
  mode: Mode;
}

export interface RunState {
  next_date: string;
  last_run_date: string;
  last_invoice_id: string;
  last_invoice_number: string;
  invoices_created: number;
  last_error: string;
}

const FREQUENCY_VALUES = FREQUENCIES.map((f) => f.value) as string[];

function wholeNumber(value: unknown, fallback: number): number {
  const n = Number(value);
  return Number.isFinite(n) ? Math.trunc(n) : fallback;
}

export function emptyForm(today: string, currency: string): TemplateForm {
  return {
    name: '',
    contact_id: '',
    currency,
    memo: '',
    lines: [newLine(currency)],
    frequency: 'months',
    interval: 1,
    day: 0,
    start_date: today,
    end_date: '',
    occurrences: '',
    mode: 'draft',
  };
}

/** The form filled from a stored template. */
export function formFrom(record: Row, today: string, currency: string): TemplateForm {
  const empty = emptyForm(today, currency);
  const cur = asText(record.currency) || currency;
  const frequency = asText(record.frequency);
  const occurrences = wholeNumber(record.occurrences, 0);
  return {
    name: asText(record.name),
    contact_id: asText(record.contact_id),
    currency: cur,
    memo: asText(record.memo),
    lines: linesFrom(record.items, cur),
    frequency: FREQUENCY_VALUES.includes(frequency) ? (frequency as Frequency) : empty.frequency,
    interval: Math.max(1, wholeNumber(record.interval, 1)),
    day: Math.max(0, wholeNumber(record.day, 0)),
    start_date: asText(record.start_date).slice(0, 10) || empty.start_date,
    end_date: asText(record.end_date).slice(0, 10),
    occurrences: occurrences > 0 ? String(occurrences) : '',
    mode: asText(record.mode) === 'post' ? 'post' : 'draft',
  };
}

/** The template's own fields, as written to the local store (never its run state). */
export function templateFields(form: TemplateForm): Row {
  const usesDay = form.frequency === 'weeks' || form.frequency === 'months';
  const count = Number(form.occurrences);
  return {
    name: form.name.trim(),
    contact_id: form.contact_id,
    currency: form.currency,
    memo: form.memo,
    items: linesBody(form.lines, form.currency),
    frequency: form.frequency,
    interval: form.interval,
    day: usesDay ? form.day : 0,
    start_date: form.start_date,
    end_date: form.end_date === '' ? null : form.end_date,
    occurrences: form.occurrences.trim() === '' || !Number.isFinite(count) ? null : count,
    mode: form.mode,
  };
}

/**
 * What must be put right before saving, by field. The server checks everything again; these are
 * the slips a person makes, caught before the change waits in the outbox to be refused.
 */
export function formProblems(form: TemplateForm): Record<string, string> {
  const out: Record<string, string> = {};
  if (form.name.trim() === '') out.name = 'Enter a name.';
  if (form.contact_id === '') out.contact_id = 'Choose the customer.';
  if (!/^[A-Z]{3}$/.test(form.currency)) out.currency = 'Enter a three-letter currency code.';
  if (!Number.isInteger(form.interval) || form.interval < 1 || form.interval > 1000) {
    out.interval = 'Repeat every 1 to 1000 periods.';
  }
  if (form.start_date === '') out.start_date = 'Enter the first date.';
  if (form.end_date !== '' && form.start_date !== '' && form.end_date < form.start_date) {
    out.end_date = 'The end date cannot be before the start date.';
  }
  if (form.occurrences.trim() !== '') {
    const n = Number(form.occurrences);
    if (!Number.isInteger(n) || n < 1) out.occurrences = 'Enter how many invoices, 1 or more.';
  }
  if (form.lines.length === 0) out.lines = 'Add at least one line.';
  else if (form.lines.some((l) => l.quantity < 0)) out.lines = 'Quantity cannot be below zero.';
  return out;
}

export function runStateOf(record: Row): RunState {
  const raw = (record.run_state ?? {}) as Row;
  return {
    next_date: asText(raw.next_date),
    last_run_date: asText(raw.last_run_date),
    last_invoice_id: asText(raw.last_invoice_id),
    last_invoice_number: asText(raw.last_invoice_number),
    invoices_created: wholeNumber(raw.invoices_created, 0),
    last_error: asText(raw.last_error),
  };
}

const UNIT: Record<Frequency, [string, string]> = {
  days: ['day', 'days'],
  weeks: ['week', 'weeks'],
  months: ['month', 'months'],
  years: ['year', 'years'],
};

/** "Every month on day 31", "Every 2 weeks on Monday", "Every 10 days", "Every year". */
export function scheduleText(record: Row): string {
  const frequency = asText(record.frequency) as Frequency;
  if (!UNIT[frequency]) return '';
  const interval = Math.max(1, wholeNumber(record.interval, 1));
  const day = wholeNumber(record.day, 0);
  const [one, many] = UNIT[frequency];
  let text = interval === 1 ? `Every ${one}` : `Every ${interval} ${many}`;
  if (frequency === 'weeks' && day >= 1 && day <= 7) text += ` on ${WEEKDAYS[day - 1]}`;
  if (frequency === 'months' && day >= 1 && day <= 31) text += ` on day ${day}`;
  return text;
}

export type TemplateStatus = 'Active' | 'Paused' | 'Finished' | 'Waiting to sync';

/**
 * Paused by the user; finished once the server finds no date left; waiting until the server has
 * seen the template (it then gives the next date).
 */
export function statusOf(record: Row): TemplateStatus {
  if (record.paused === true) return 'Paused';
  if (!record.run_state || typeof record.run_state !== 'object') return 'Waiting to sync';
  return runStateOf(record).next_date === '' ? 'Finished' : 'Active';
}

/** The list's rows: each template with its customer, schedule, next date, last invoice, status. */
export function listRows(records: readonly Row[], contactNames: Map<string, string>): Row[] {
  return records.map((record) => {
    const state = runStateOf(record);
    return {
      ...record,
      contact_label: contactNames.get(asText(record.contact_id)) ?? '',
      schedule: scheduleText(record),
      next_date: state.next_date,
      last_invoice: state.last_invoice_number,
      status: statusOf(record),
    };
  });
}

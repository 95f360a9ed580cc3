// The first-run setup wizard's values, step checks, request body and the reading of its answer.
import { HttpFailure } from '../../lib/http';

export interface SetupValues {
  name: string;
  legal_name: string;
  tax_id: string;
  address: string;
  phone: string;
  email: string;
  base_currency: string;
  fy_month: string;
  first_name: string;
  last_name: string;
  owner_email: string;
  password: string;
  confirm: string;
  token: string;
  charge_tax: boolean;
  tax_name: string;
  tax_percent: string;
}

export const INITIAL_SETUP_VALUES: SetupValues = {
  name: '',
  legal_name: '',
  tax_id: '',
  address: '',
  phone: '',
  email: '',
  base_currency: 'UGX',
  fy_month: '01',
  first_name: '',
  last_name: '',
  owner_email: '',
  password: '',
  confirm: '',
  token: '',
  charge_tax: true,
  tax_name: 'VAT',
  tax_percent: '18',
};

export const SETUP_CURRENCIES = ['UGX', 'KES', 'TZS', 'RWF', 'USD', 'EUR', 'GBP'];

export const SETUP_MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
  'October', 'November', 'December',
].map((name, i) => ({ name, value: String(i + 1).padStart(2, '0') })); // prettier-ignore

export const SETUP_STEPS = ['Company', 'Owner', 'Sales tax', 'Review'] as const;

/** Field problems keyed by the server's field paths ("company.name", "owner.email", …). */
export type Problems = Record<string, string>;

const OWNER_EMAIL = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

export function parseRate(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? Number.NaN : Number(trimmed);
}

/** Checks one step (0 to 3) before moving on. */
export function checkStep(step: number, v: SetupValues): Problems {
  const problems: Problems = {};
  if (step === 0) {
    if (v.name.trim() === '') problems['company.name'] = 'Enter the company name.';
  } else if (step === 1) {
    if (v.first_name.trim() === '') problems['owner.first_name'] = 'Enter your first name.';
    if (v.last_name.trim() === '') problems['owner.last_name'] = 'Enter your last name.';
    if (!OWNER_EMAIL.test(v.owner_email.trim())) {
      problems['owner.email'] = 'Enter the email you will sign in with.';
    }
    if (v.password.length < 10) {
      problems['owner.password'] =
        'Use at least 10 characters. A few ordinary words together is a good password.';
    } else if (v.confirm !== v.password) {
      problems.confirm = 'The two passwords are not the same.';
    }
  } else if (step === 2 && v.charge_tax) {
    const rate = parseRate(v.tax_percent);
    if (!Number.isFinite(rate) || rate < 0 || rate > 100) {
      problems['tax.rate_bps'] = 'Enter a rate between 0 and 100.';
    }
  }
  return problems;
}

export function taxName(v: SetupValues): string {
  return v.tax_name.trim() || 'VAT';
}

export interface SetupBody {
  token?: string;
  company: {
    name: string;
    legal_name: string;
    tax_id: string;
    address: string;
    phone: string;
    email: string;
    base_currency: string;
    fiscal_year_start: string;
  };
  owner: { first_name: string; last_name: string; email: string; password: string };
  tax?: { name: string; rate_bps: number };
}

export function setupBody(v: SetupValues): SetupBody {
  const body: SetupBody = {
    ...(v.token !== '' ? { token: v.token } : {}),
    company: {
      name: v.name,
      legal_name: v.legal_name,
      tax_id: v.tax_id,
      address: v.address,
      phone: v.phone,
      email: v.email,
      base_currency: v.base_currency,
      fiscal_year_start: `${v.fy_month}-01`,
    },
    owner: {
      first_name: v.first_name,
      last_name: v.last_name,
      email: v.owner_email,
      password: v.password,
    },
  };
  if (v.charge_tax) {
    body.tax = { name: taxName(v), rate_bps: Math.round(parseRate(v.tax_percent) * 100) };
  }
  return body;
}

/**
 * The step that shows a server problem: company keys the Company step, owner keys (and the
 * token and repeat fields, which stand on the Owner step) the Owner step, any other the Sales tax
 * step.
 */
export function stepForProblem(key: string): number {
  if (key.startsWith('company')) return 0;
  if (key.startsWith('owner') || key === 'token' || key === 'confirm') return 1;
  return 2;
}

export function monthName(value: string): string {
  return SETUP_MONTHS.find((m) => m.value === value)?.name ?? value;
}

/** What the finished page says about the new company. */
export interface SetupSummary {
  company: string;
  /** "VAT at 18%", or null without sales tax. */
  tax: string | null;
  email: string;
}

export function setupSummary(v: SetupValues): SetupSummary {
  return {
    company: v.name,
    tax: v.charge_tax ? `${taxName(v)} at ${v.tax_percent.trim()}%` : null,
    email: v.owner_email.trim().toLowerCase(),
  };
}

export const CANNOT_REACH_ON_SEND =
  'Cannot reach the Corbellane server. Check that it is running, then try again.';

/** What a failed setup request shows: its message, and its field problems with their step. */
export interface SetupFailure {
  error: string;
  problems?: Problems;
  step?: number;
}

export function readSetupFailure(failure: unknown): SetupFailure {
  if (!(failure instanceof HttpFailure)) return { error: 'Setup failed.' };
  if (failure.status === undefined) return { error: CANNOT_REACH_ON_SEND };
  const body = failure.body as { error?: { message?: unknown; details?: unknown } } | undefined;
  const message = body?.error?.message;
  const error = typeof message === 'string' && message !== '' ? message : 'Setup failed.';
  const details = body?.error?.details;
  if (!details || typeof details !== 'object') return { error };
  const problems: Problems = {};
  for (const [key, value] of Object.entries(details as Record<string, unknown>)) {
    problems[key] = typeof value === 'string' ? value : String(value);
  }
  const keys = Object.keys(problems);
  return keys.length > 0 ? { error, problems, step: stepForProblem(keys[0]) } : { error };
}

// The checks a record form makes before saving, mirroring the server's own: a record the server
// would refuse is never saved locally (it would look saved and then never arrive).
import type { FieldDef, FormValues } from './types';

const CURRENCY = /^[A-Z]{3}$/;
const MONTH_DAY = /^(\d{2})-(\d{2})$/;
// Something, an at sign, something, a full stop, something; no spaces.
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const DAYS_IN_MONTH = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

function validMonthDay(text: string): boolean {
  const m = MONTH_DAY.exec(text);
  if (!m) return false;
  const month = Number(m[1]);
  const day = Number(m[2]);
  return month >= 1 && month <= 12 && day >= 1 && day <= DAYS_IN_MONTH[month - 1];
}

/** The problem with one field's value, or null. */
export function fieldProblem(field: FieldDef, value: unknown): string | null {
  const rules = field.rules;
  if (!rules) return null;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return `${field.label} must be a number.`;
    if (field.kind === 'integer' && !Number.isInteger(value)) {
      return `${field.label} must be a whole number.`;
    }
    if (rules.min !== undefined && value < rules.min) {
      return `${field.label} must be at least ${rules.min}.`;
    }
    if (rules.max !== undefined && value > rules.max) {
      return `${field.label} must be at most ${rules.max}.`;
    }
    return null;
  }
  const text = typeof value === 'string' ? value : '';
  if (text.trim() === '') return rules.required ? `${field.label} is required.` : null;
  if (rules.maxLength !== undefined && text.length > rules.maxLength) {
    return `${field.label} can have at most ${rules.maxLength} characters.`;
  }
  switch (rules.format) {
    case 'currency':
      return CURRENCY.test(text) ? null : `${field.label} must be a three-letter code such as UGX.`;
    case 'monthDay':
      return validMonthDay(text) ? null : `${field.label} must be a month and day (MM-DD).`;
    case 'email':
      return EMAIL.test(text.trim()) ? null : `${field.label} must be an e-mail address.`;
    default:
      return null;
  }
}

/** Every field's problem, by field key; an empty object when the record can be saved. */
export function recordProblems(
  fields: readonly FieldDef[],
  values: FormValues,
): Record<string, string> {
  const problems: Record<string, string> = {};
  for (const field of fields) {
    const problem = fieldProblem(field, values[field.key]);
    if (problem) problems[field.key] = problem;
  }
  return problems;
}

/** Basis points from a percentage (18 → 1800, 12.5 → 1250), rounded to a whole basis point. */
export function bpsFromPercent(percent: number): number {
  return Math.round(percent * 100);
}

/** A percentage from basis points (1800 → 18, 1250 → 12.5). */
export function percentFromBps(bps: unknown): number {
  const n = Number(bps);
  return Number.isFinite(n) ? n / 100 : 0;
}

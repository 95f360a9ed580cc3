// Password advice for the profile's password form: the five rules, personal words and the
// strength score. The meter is advice only; the form has its own two hard checks.
import { COMMON_PASSWORDS } from './commonPasswords';

export type PasswordRuleId = 'length' | 'max-length' | 'variety' | 'not-common' | 'not-personal';

export const PASSWORD_RULES: { id: PasswordRuleId; label: string }[] = [
  { id: 'length', label: 'At least 8 characters' },
  { id: 'max-length', label: 'At most 72 characters' },
  { id: 'variety', label: 'Letters and something else: a number, a symbol or a space' },
  { id: 'not-common', label: 'Not a password everyone tries first' },
  { id: 'not-personal', label: 'Nothing from your name or email' },
];

export const STRENGTH_LEVELS: { label: string; colour: string }[] = [
  { label: 'Very weak', colour: '#ff6b6b' },
  { label: 'Weak', colour: '#ff9f43' },
  { label: 'Fair', colour: '#fdcb6e' },
  { label: 'Strong', colour: '#55c57a' },
  { label: 'Very strong', colour: '#00b894' },
];

export const MIN_LENGTH = 8;
export const MAX_BYTES = 72;

const LETTER = /\p{L}/u;
const LOWER = /\p{Ll}/u;
const UPPER = /\p{Lu}/u;
const DIGIT = /\p{Nd}/u;
const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;

function codePoints(text: string): number[] {
  return Array.from(text, (ch) => ch.codePointAt(0) as number);
}

/** Bytes of the UTF-8 encoding. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (const cp of codePoints(text)) {
    bytes += cp <= 0x7f ? 1 : cp <= 0x7ff ? 2 : cp <= 0xffff ? 3 : 4;
  }
  return bytes;
}

/** Words of 4 or more characters taken from the texts that describe the user. */
export function personalWords(about: readonly (string | null | undefined)[]): string[] {
  const words: string[] = [];
  for (const raw of about) {
    let text = (raw ?? '').toLowerCase().trim();
    if (text === '') continue;
    const at = text.indexOf('@');
    if (at > 0) {
      // An address gives its mailbox name and the first label of its domain.
      const rest = text.slice(at + 1);
      const dot = rest.indexOf('.');
      text = `${text.slice(0, at)} ${dot >= 0 ? rest.slice(0, dot) : rest}`;
    }
    for (const piece of text.split(/[^a-z0-9]+/)) {
      if (piece.length >= 4) words.push(piece);
    }
  }
  return words;
}

export type RuleResults = Record<PasswordRuleId, boolean>;

export function checkRules(password: string, about: readonly (string | null | undefined)[] = []) {
  const chars = Array.from(password);
  const lower = password.toLowerCase();
  const results: RuleResults = {
    length: chars.length >= MIN_LENGTH,
    'max-length': utf8Length(password) <= MAX_BYTES,
    variety: chars.some((c) => LETTER.test(c)) && chars.some((c) => !LETTER.test(c)),
    'not-common': !COMMON_PASSWORDS.has(lower.trim()),
    'not-personal': !personalWords(about).some((word) => lower.includes(word)),
  };
  return results;
}

/** Size of the character pool the password draws on, at least 2. */
export function characterPool(password: string): number {
  const chars = Array.from(password);
  let pool = 0;
  if (chars.some((c) => LOWER.test(c))) pool += 26;
  if (chars.some((c) => UPPER.test(c))) pool += 26;
  if (chars.some((c) => DIGIT.test(c))) pool += 10;
  if (chars.some((c) => (c.codePointAt(0) as number) <= 127 && !LETTER_OR_NUMBER.test(c))) {
    pool += 33;
  }
  if (chars.some((c) => (c.codePointAt(0) as number) > 127)) pool += 100;
  return Math.max(pool, 2);
}

/** Length where a repeat of, or a step of one from, the previous character counts a quarter. */
export function effectiveLength(password: string): number {
  let length = 0;
  let previous: number | null = null;
  for (const cp of codePoints(password)) {
    length += previous !== null && Math.abs(cp - previous) <= 1 ? 0.25 : 1;
    previous = cp;
  }
  return length;
}

export interface Strength {
  score: number;
  bits: number;
  rules: RuleResults;
}

export function passwordStrength(
  password: string,
  about: readonly (string | null | undefined)[] = [],
): Strength {
  const rules = checkRules(password, about);
  if (password === '') return { score: 0, bits: 0, rules };
  let bits = Math.round(effectiveLength(password) * Math.log2(characterPool(password)));
  if (!rules['not-common']) bits = Math.min(bits, 8);
  if (!rules['not-personal']) bits = Math.min(bits, 20);
  let score = bits >= 80 ? 4 : bits >= 60 ? 3 : bits >= 36 ? 2 : bits >= 28 ? 1 : 0;
  if (!rules.length || !rules.variety) score = Math.min(score, 1);
  return { score, bits, rules };
}

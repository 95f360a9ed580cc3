import { describe, expect, it } from 'vitest';
import { chooseLocale, FALLBACK_LOCALE, isPosixLocale } from './locale';
import { formatMoney, groupedMoneyText } from './money';

describe('display locale', () => {
  it.each([
    ['C', true],
    ['c', true],
    ['POSIX', true],
    ['C.UTF-8', true],
    ['C.utf8', true],
    ['en-US-u-va-posix', true],
    ['en_US_POSIX', true],
    ['und', true],
    ['', true],
    ['en-US', false],
    ['de-DE', false],
    ['fr', false],
  ])('%s is a C/POSIX locale: %s', (tag, posix) => {
    expect(isPosixLocale(tag)).toBe(posix);
  });

  it.each<[string, (string | undefined)[], string]>([
    ['falls back when the process locale is C', ['c', 'en-US-u-va-posix'], FALLBACK_LOCALE],
    ['falls back when nothing is known', [undefined, ''], FALLBACK_LOCALE],
    ['keeps a real locale', ['c', 'de-DE'], 'de-DE'],
    ['skips a malformed tag', ['not a locale!', 'en-GB'], 'en-GB'],
  ])('%s', (_what, candidates, chosen) => {
    expect(chooseLocale(candidates)).toBe(chosen);
  });

  it('groups money in the C locale the way the exports do', () => {
    expect(formatMoney({ amount: 1316717000, currency: 'UGX' }, chooseLocale(['c']))).toMatch(
      /^UGX\s1,316,717,000$/,
    );
  });

  it.each([
    [4500000, 'UGX', '4,500,000'],
    [-1234567, 'USD', '-12,345.67'],
    [5, 'USD', '0.05'],
    [0, 'UGX', ''],
    [1234, 'KWD', '1.234'],
  ])('the grouped editing text of %d %s is %s', (amount, code, text) => {
    expect(groupedMoneyText(amount, code)).toBe(text);
  });
});

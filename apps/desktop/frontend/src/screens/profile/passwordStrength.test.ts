import { describe, expect, it } from 'vitest';
import { COMMON_PASSWORDS } from './commonPasswords';
import {
  characterPool,
  checkRules,
  effectiveLength,
  passwordStrength,
  personalWords,
  utf8Length,
} from './passwordStrength';

const ADA = ['Ada', 'Lovelace', 'ada.lovelace@analytical.example.com'];

describe('password strength', () => {
  it.each<[string, string, readonly string[], { score: number; bits: number }]>([
    ['empty', '', [], { score: 0, bits: 0 }],
    // 1 + 11 × 0.25 = 3.75 over a pool of 26: 17.6 bits, and no variety.
    ['twelve repeats of one letter', 'aaaaaaaaaaaa', [], { score: 0, bits: 18 }],
    ['a common password', 'password1', [], { score: 0, bits: 8 }],
    ['common once trimmed and lower-cased', '  QWERTY123 ', [], { score: 0, bits: 8 }],
    // The first name has at least 4 letters: capped at 20 bits whatever its length.
    ['first name and digits', 'Lovelace19990417', ADA, { score: 0, bits: 20 }],
    ['mailbox name inside', 'my-analytical-Engine!', ADA, { score: 0, bits: 20 }],
    // Runs like "abcd" or "1234" count a quarter per step.
    ['a keyboard run', 'abcdefgh12345678', [], { score: 1, bits: 28 }],
    ['short but varied', 'Tr0ub4!', [], { score: 1, bits: 46 }],
    ['varied words', 'Tr0ub4dor&3', [], { score: 3, bits: 72 }],
    ['long passphrase', 'correct horse battery staple', [], { score: 4, bits: 143 }],
    ['long mixed passphrase', 'Correct Horse 7 Battery Staple!', [], { score: 4, bits: 189 }],
    // A letter-only password of any strength is held at "Weak".
    ['long letters only', 'Thequickbrownfoxjumpsoverthelazydog', [], { score: 1, bits: 195 }],
  ])('%s', (_, password, about, expected) => {
    const { score, bits } = passwordStrength(password, about);
    expect({ score, bits }).toEqual(expected);
  });

  it('counts repeats and steps of one as a quarter', () => {
    expect(effectiveLength('aaaaaaaaaaaa')).toBe(3.75);
    expect(effectiveLength('abcba')).toBe(2);
    expect(effectiveLength('ace')).toBe(3);
    expect(effectiveLength('😀😁')).toBe(1.25); // code points, not UTF-16 units
  });

  it.each<[string, number]>([
    ['abc', 26],
    ['ABC', 26],
    ['aB', 52],
    ['a1', 36],
    ['a b', 59],
    ['1', 10],
    ['é', 126], // lower-case letter, and above code point 127
    ['€', 100],
    ['\u0000', 33],
  ])('pool of %j is %d', (password, pool) => {
    expect(characterPool(password)).toBe(pool);
  });
});

describe('password rules', () => {
  it('measures the upper limit in UTF-8 bytes, the lower in characters', () => {
    const euros = '€'.repeat(25); // 25 characters, 75 bytes
    expect(utf8Length(euros)).toBe(75);
    expect(checkRules(euros)['max-length']).toBe(false);
    expect(checkRules('a'.repeat(72))['max-length']).toBe(true);
    expect(checkRules('a'.repeat(73))['max-length']).toBe(false);
    expect(utf8Length('é😀')).toBe(6);
    expect(checkRules('😀😀😀😀😀😀😀').length).toBe(false); // 7 code points
    expect(checkRules('😀😀😀😀😀😀😀😀').length).toBe(true);
  });

  it('wants a letter of any script and something that is not a letter', () => {
    expect(checkRules('abcdefgh').variety).toBe(false);
    expect(checkRules('12345678').variety).toBe(false);
    expect(checkRules('abcd efg').variety).toBe(true);
    expect(checkRules('жжжж1').variety).toBe(true);
  });

  it('takes personal words of 4 or more characters from names and addresses', () => {
    expect(personalWords(ADA)).toEqual(['lovelace', 'lovelace', 'analytical']);
    expect(personalWords(['  Mary-Jane O’Neil ', '', 'x@y'])).toEqual(['mary', 'jane', 'neil']);
    // An at sign in first place is not an address.
    expect(personalWords(['@handle.example'])).toEqual(['handle', 'example']);
    expect(checkRules('SuperLoveLace!', ADA)['not-personal']).toBe(false);
    expect(checkRules('ada is short', ADA)['not-personal']).toBe(true);
  });

  it('keeps 68 distinct common passwords in lower case', () => {
    expect(COMMON_PASSWORDS.size).toBe(68);
    for (const p of COMMON_PASSWORDS) expect(p).toBe(p.toLowerCase().trim());
  });
});

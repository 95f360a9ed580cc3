import { describe, expect, it } from 'vitest';
import { keepIfSame } from './sameAnswer';

describe('keepIfSame', () => {
  const status = { reachable: false, pending: 2, last_errors: ['no answer'] };
  it.each([
    ['an equal answer keeps the previous object', { ...status, last_errors: ['no answer'] }, true],
    ['a changed member takes the new one', { ...status, pending: 3 }, false],
    ['a changed list takes the new one', { ...status, last_errors: [] }, false],
    ['an added member takes the new one', { ...status, next_attempt: 'soon' }, false],
  ])('%s', (_, next, kept) => {
    expect(keepIfSame(status, next) === status).toBe(kept);
  });

  it('takes the new value when the old one cannot be written as JSON', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const next = { self: null };
    expect(keepIfSame<unknown>(cyclic, next)).toBe(next);
  });
});

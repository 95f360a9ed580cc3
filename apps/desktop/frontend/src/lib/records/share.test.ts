import { describe, expect, it } from 'vitest';
import { shareRecordList } from './share';

const rec = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: `Record ${id}`,
  price: { amount: 100, currency: 'UGX' },
  tags: ['a'],
  ...extra,
});

describe('sharing a re-read list', () => {
  it('gives back the previous list when nothing changed', () => {
    const previous = [rec('1'), rec('2')];
    expect(shareRecordList(previous, [rec('1'), rec('2')])).toBe(previous);
  });

  it('keeps unchanged records by id when a changed one moves to the top', () => {
    const previous = [rec('1'), rec('2'), rec('3')];
    const changed = rec('3', { name: 'Renamed' });
    const next = shareRecordList(previous, [changed, rec('1'), rec('2')]) as unknown[];
    expect(next).not.toBe(previous);
    expect(next[0]).toBe(changed);
    expect(next[1]).toBe(previous[0]);
    expect(next[2]).toBe(previous[1]);
  });

  it.each([
    ['a nested amount', rec('1', { price: { amount: 101, currency: 'UGX' } })],
    ['a list member', rec('1', { tags: ['a', 'b'] })],
    ['an added field', rec('1', { memo: '' })],
    ['a field turned null', rec('1', { name: null })],
  ])('treats %s as a change', (_what, changed) => {
    const previous = [rec('1')];
    const next = shareRecordList(previous, [changed]) as unknown[];
    expect(next[0]).toBe(changed);
  });

  it('sees removed records and passes anything but lists through', () => {
    const previous = [rec('1'), rec('2')];
    const next = shareRecordList(previous, [rec('1')]) as unknown[];
    expect(next).toHaveLength(1);
    expect(next[0]).toBe(previous[0]);
    expect(shareRecordList(undefined, previous)).toBe(previous);
  });
});

import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { localListKey, markModelStale, runEach } from './localStore';

describe('local-store record operations', () => {
  it('keeps the local lists of the documents apart from their server lists', async () => {
    expect(localListKey('accounts')).toEqual(['accounts']);
    expect(localListKey('invoice_lines')).toEqual(['invoice_lines']);
    expect(localListKey('invoices')).not.toEqual(['invoices']);
    const client = new QueryClient();
    client.setQueryData(['invoices'], [{ id: 'server' }]);
    client.setQueryData(localListKey('invoices'), [{ id: 'local' }]);
    expect(client.getQueryData(['invoices'])).toEqual([{ id: 'server' }]);
    // Marking the kind stale reaches both.
    await client.invalidateQueries({ queryKey: ['invoices'] });
    expect(client.getQueryState(localListKey('invoices'))?.isInvalidated).toBe(true);
    expect(client.getQueryState(['invoices'])?.isInvalidated).toBe(true);
  });

  it('re-reads a model a few times for a burst of changes, not once per change', async () => {
    const client = new QueryClient();
    const invalidate = vi.spyOn(client, 'invalidateQueries').mockResolvedValue();
    for (let i = 0; i < 50; i++) markModelStale(client, 'contacts');
    markModelStale(client, 'items');
    await vi.waitFor(() => expect(invalidate).toHaveBeenCalledTimes(2));
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toEqual([['contacts'], ['items']]);
    // A change after the first re-read is marked once more, after a short gap.
    markModelStale(client, 'contacts');
    markModelStale(client, 'contacts');
    await vi.waitFor(() => expect(invalidate).toHaveBeenCalledTimes(3));
  });

  it('runs bulk work a few at a time and goes past failures', async () => {
    let running = 0;
    let most = 0;
    const done: number[] = [];
    await runEach(
      Array.from({ length: 30 }, (_, i) => i),
      async (i) => {
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, 1));
        running--;
        if (i % 7 === 0) throw new Error('refused');
        done.push(i);
      },
      4,
    );
    expect(most).toBe(4);
    expect(done).toHaveLength(30 - 5);
  });
});

import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmProvider } from '../confirm';
import { createQueryClient } from '../queryClient';
import type { Command, FlushResult } from '../types';
import { commandAge, commandStateBadge, commandTitle, flushOutcomeText } from './queuePanelText';

const host = vi.hoisted(() => ({
  commands: [] as Command[],
  flush: (async () => ({ applied: 0, rejected: 0 })) as () => Promise<FlushResult>,
  calls: [] as string[],
}));
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  getQueuedCommands: async () => host.commands,
  flushCommands: () => {
    host.calls.push('flush');
    return host.flush();
  },
  discardCommand: async (id: string) => void host.calls.push(`discard ${id}`),
  retryCommand: async (id: string) => void host.calls.push(`retry ${id}`),
}));

const { QueuedDocumentsPanel } = await import('./QueuedDocumentsPanel');

const now = Math.floor(Date.now() / 1000);
function command(overrides: Partial<Command>): Command {
  return {
    id: 'c1',
    seq: 1,
    method: 'POST',
    path: '/invoices',
    parent_id: '',
    kind: 'invoices',
    label: 'Invoice draft: Acme Traders',
    status: 'pending',
    error: '',
    attempts: 0,
    result_id: '',
    created_at: now - 5,
    done_at: 0,
    ...overrides,
  };
}

function show(kind?: 'invoices' | 'bills') {
  const client = createQueryClient();
  render(
    <QueryClientProvider client={client}>
      <ConfirmProvider>
        <QueuedDocumentsPanel kind={kind} />
      </ConfirmProvider>
    </QueryClientProvider>,
  );
  return { user: userEvent.setup(), client };
}

beforeEach(() => {
  host.calls = [];
  host.flush = async () => ({ applied: 0, rejected: 0 });
  host.commands = [
    command({ id: 'c1' }),
    command({
      id: 'c2',
      seq: 2,
      path: '/invoices/{parent}/post',
      label: '',
      method: 'POST',
      status: 'rejected',
      error: 'Period is closed',
      attempts: 3,
    }),
    command({ id: 'c3', seq: 3, kind: 'bills', label: 'Bill void' }),
  ];
});

describe('queued documents panel texts', () => {
  it.each([
    ['pending', 'Waiting', 'warning'],
    ['rejected', 'Refused', 'danger'],
  ])('state %s shows %s', (status, label, tone) => {
    expect(commandStateBadge(status)).toEqual({ label, tone });
  });

  it('names a command by its label, else its method and path', () => {
    expect(commandTitle({ label: 'Bill void', method: 'POST', path: '/x' })).toBe('Bill void');
    expect(commandTitle({ label: '', method: 'DELETE', path: '/bills/b1' })).toBe(
      'DELETE /bills/b1',
    );
  });

  it.each([
    [30, 0, '30s ago'],
    [30, 3, '30s ago · tried 3×'],
    [90, 1, '2m ago · tried 1×'],
    [3 * 3600, 0, '3h ago'],
    [3 * 86400, 0, '3d ago'],
    [-20, 0, '0s ago'],
  ])('a command %d seconds old with %d attempts reads %s', (age, attempts, text) => {
    const t = 1_700_000_000;
    expect(commandAge({ created_at: t - age, attempts }, t * 1000)).toBe(text);
  });

  it.each([
    [{ applied: 2, rejected: 1 }, '2 sent, 1 refused.'],
    [{ applied: 0, rejected: 1 }, '0 sent, 1 refused.'],
    [{ applied: 0, rejected: 0 }, 'Nothing was sent. The server may still be unreachable.'],
  ])('a flush of %o reads %s', (result, text) => {
    expect(flushOutcomeText(result)).toBe(text);
  });
});

describe('queued documents panel', () => {
  it('shows the commands of its kind with their states, errors and ages', async () => {
    show('invoices');
    const panel = await screen.findByRole('region', { name: 'Documents waiting for the server' });
    expect(within(panel).getByRole('heading')).toHaveTextContent('Waiting for the server (2)');
    const rows = within(panel).getAllByTestId('queued-command');
    expect(rows[0]).toHaveTextContent('Waiting');
    expect(rows[0]).toHaveTextContent('Invoice draft: Acme Traders');
    expect(within(rows[0]).queryByRole('button', { name: 'Try again' })).toBeNull();
    expect(rows[1]).toHaveTextContent('Refused');
    expect(rows[1]).toHaveTextContent('POST /invoices/{parent}/post');
    expect(within(rows[1]).getByText('Period is closed')).toHaveClass('text-danger');
    expect(rows[1]).toHaveTextContent('· tried 3×');
    expect(screen.queryByText('Bill void')).toBeNull();
  });

  it('shows nothing at all without commands', async () => {
    host.commands = [];
    const { client } = show();
    await waitFor(() => expect(client.getQueryData(['queued-commands'])).toEqual([]));
    expect(screen.queryByRole('region')).toBeNull();
  });

  it.each([
    [async () => ({ applied: 2, rejected: 1 }), '2 sent, 1 refused.'],
    [
      async () => ({ applied: 0, rejected: 0 }),
      'Nothing was sent. The server may still be unreachable.',
    ],
    [
      async () => {
        throw new Error('server answered 503: maintenance');
      },
      'server answered 503: maintenance',
    ],
    [
      async () => {
        throw new Error('');
      },
      'Could not reach the server.',
    ],
  ])('"Send now" shows the outcome of the flush', async (flush, text) => {
    host.flush = flush as () => Promise<FlushResult>;
    const { user } = show();
    await user.click(await screen.findByRole('button', { name: 'Send now' }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(host.calls).toEqual(['flush']);
  });

  it('hides "Send now" when nothing is pending', async () => {
    host.commands = [command({ status: 'rejected' })];
    show();
    await screen.findByText('Refused');
    expect(screen.queryByRole('button', { name: 'Send now' })).toBeNull();
  });

  it('tries a refused command again and discards one after asking', async () => {
    const { user } = show('invoices');
    const rows = await screen.findAllByTestId('queued-command');
    await user.click(within(rows[1]).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(host.calls).toEqual(['retry c2']));

    await user.click(within(rows[0]).getByRole('button', { name: 'Discard' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog).toHaveTextContent('Discard this change?');
    expect(dialog).toHaveTextContent(
      'It will not be sent to the server. Anything that depends on it, such as the post of a new draft, is discarded too.',
    );
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(host.calls).toEqual(['retry c2']);

    await user.click(within(rows[0]).getByRole('button', { name: 'Discard' }));
    await user.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Discard' }),
    );
    await waitFor(() => expect(host.calls).toEqual(['retry c2', 'discard c1']));
  });
});

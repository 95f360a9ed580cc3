import { QueryClient } from '@tanstack/react-query';
import { renderHook } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { createElement, type ReactNode } from 'react';
import { QueryClientProvider } from '@tanstack/react-query';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { errorText, isNetworkFailure, NO_CONNECTION_TEXT } from '../api';
import { API, server, useMockServer } from '../../test/server';
import type { CommandInput } from '../types';
import {
  removeDocument,
  saveAndPost,
  saveDraft,
  sendDocumentRequest,
  voidDocument,
  type ActionDeps,
} from './actions';
import { isQueuedResult, PostingFailure, QUEUED_MESSAGE } from './kinds';
import { useDocumentActions } from './useDocumentActions';

useMockServer();

interface Sent {
  method: string;
  path: string;
  commandId: string | null;
  body: unknown;
}

let sent: Sent[];
let queued: CommandInput[][];
let offline: boolean;
let desktop: boolean;
let ids: number;

function deps(overrides: Partial<ActionDeps> = {}): ActionDeps {
  return {
    newId: () => `cmd-${++ids}`,
    workingOffline: async () => offline,
    queue: async (commands) => {
      queued.push(commands);
      return commands;
    },
    send: sendDocumentRequest,
    queueable: (failure) => isNetworkFailure(failure) && desktop,
    ...overrides,
  };
}

/** Records every request and answers by "METHOD /path" (an Error gives no answer at all). */
function answer(routes: Record<string, Response | 'no answer'>) {
  server.use(
    http.all(`${API}/*`, async ({ request }) => {
      const url = new URL(request.url);
      const path = url.pathname.replace(/^\/api\/v1/, '');
      const text = await request.text();
      sent.push({
        method: request.method,
        path,
        commandId: request.headers.get('X-Command-Id'),
        body: text === '' ? undefined : JSON.parse(text),
      });
      const reply = routes[`${request.method} ${path}`];
      if (reply === 'no answer' || reply === undefined) return HttpResponse.error();
      return reply.clone();
    }),
  );
}

const draftAnswer = (id: string) =>
  HttpResponse.json({ data: { id, number: 'INV-0007', status: 'draft' } }, { status: 201 });

beforeEach(() => {
  sent = [];
  queued = [];
  offline = false;
  desktop = true;
  ids = 0;
});

const input = { contact_id: 'c1', items: [] };

describe('commands built while working offline', () => {
  it('save and post of a new invoice queues the draft and its post with {parent}', async () => {
    offline = true;
    const result = await saveAndPost('invoices', { input, label: 'Acme Traders' }, deps());
    expect(result).toEqual({ queued: true, message: QUEUED_MESSAGE });
    expect(sent).toEqual([]);
    expect(queued).toEqual([
      [
        {
          id: 'cmd-1',
          method: 'POST',
          path: '/invoices',
          body: input,
          parent_index: -1,
          kind: 'invoices',
          label: 'Invoice draft: Acme Traders',
        },
        {
          id: 'cmd-2',
          method: 'POST',
          path: '/invoices/{parent}/post',
          parent_index: 0,
          kind: 'invoices',
          label: 'Invoice post: Acme Traders',
        },
      ],
    ]);
    expect('body' in queued[0][1]).toBe(false);
  });

  it('save and post of an existing bill queues a PUT and a post of that id', async () => {
    offline = true;
    await saveAndPost('bills', { id: 'b9', input }, deps());
    expect(queued[0].map((c) => [c.method, c.path, c.parent_index, c.label])).toEqual([
      ['PUT', '/bills/b9', -1, 'Bill draft'],
      ['POST', '/bills/b9/post', -1, 'Bill post'],
    ]);
  });

  it.each([
    [
      'a draft save',
      () => saveDraft('expenses', { input, label: 'Fuel Co' }, deps()),
      { method: 'POST', path: '/expenses', body: input, label: 'Expense draft: Fuel Co' },
    ],
    [
      'a void without date',
      () => voidDocument('bills', { id: 'b1', date: '', reason: 'Duplicate' }, deps()),
      { method: 'POST', path: '/bills/b1/void', body: { reason: 'Duplicate' }, label: 'Bill void' },
    ],
    [
      'a void with a date',
      () =>
        voidDocument('payments', { id: 'p1', date: '2025-03-01', reason: '', label: 'X' }, deps()),
      {
        method: 'POST',
        path: '/payments/p1/void',
        body: { date: '2025-03-01', reason: '' },
        label: 'Payment void: X',
      },
    ],
    [
      'a delete',
      () => removeDocument('invoices', { id: 'i1' }, deps()),
      { method: 'DELETE', path: '/invoices/i1', label: 'Invoice delete' },
    ],
  ])('%s is one queued command', async (_name, run, expected) => {
    offline = true;
    expect(isQueuedResult(await run())).toBe(true);
    expect(queued).toHaveLength(1);
    expect(queued[0]).toEqual([
      { id: 'cmd-1', parent_index: -1, kind: expect.any(String), ...expected },
    ]);
  });
});

describe('commands built online', () => {
  it('sends a single action with its command id and resolves with the answer data', async () => {
    answer({ 'PUT /invoices/i1': HttpResponse.json({ data: { id: 'i1', number: 'INV-0001' } }) });
    const result = await saveDraft('invoices', { id: 'i1', input }, deps());
    expect(result).toEqual({ id: 'i1', number: 'INV-0001' });
    expect(sent).toEqual([
      { method: 'PUT', path: '/invoices/i1', commandId: 'cmd-1', body: input },
    ]);
    expect(queued).toEqual([]);
  });

  it('queues the pair under the ids of the attempt when the draft gets no answer', async () => {
    answer({ 'POST /invoices': 'no answer' });
    const result = await saveAndPost('invoices', { input, label: 'Acme' }, deps());
    expect(isQueuedResult(result)).toBe(true);
    expect(sent.map((s) => [s.method, s.path, s.commandId])).toEqual([
      ['POST', '/invoices', 'cmd-1'],
    ]);
    expect(queued).toHaveLength(1);
    expect(queued[0].map((c) => [c.id, c.method, c.path, c.parent_index])).toEqual([
      ['cmd-1', 'POST', '/invoices', -1],
      ['cmd-2', 'POST', '/invoices/{parent}/post', 0],
    ]);
  });

  it('queues only the post of the saved draft when the post gets no answer', async () => {
    answer({ 'POST /invoices': draftAnswer('d-42'), 'POST /invoices/d-42/post': 'no answer' });
    const result = await saveAndPost('invoices', { input, label: 'Acme' }, deps());
    expect(isQueuedResult(result)).toBe(true);
    const post = sent.find((s) => s.path === '/invoices/d-42/post')!;
    expect(post.body).toBeUndefined();
    expect(queued).toEqual([
      [
        {
          id: post.commandId,
          method: 'POST',
          path: '/invoices/d-42/post',
          parent_index: -1,
          kind: 'invoices',
          label: 'Invoice post: Acme',
        },
      ],
    ]);
  });

  it('rejects with a posting failure carrying the draft when the post is refused', async () => {
    answer({
      'POST /invoices': draftAnswer('d-7'),
      'POST /invoices/d-7/post': HttpResponse.json(
        { error: { code: 'PERIOD_CLOSED', message: 'Period is closed' } },
        { status: 422 },
      ),
    });
    const failure = await saveAndPost('invoices', { input }, deps()).catch((e) => e);
    expect(failure).toBeInstanceOf(PostingFailure);
    expect(failure.message).toBe('posting failed');
    expect(failure.draft.id).toBe('d-7');
    expect(errorText(failure.cause)).toBe('Period is closed');
    expect(queued).toEqual([]);
  });

  it('rejects a refused draft unchanged and posts nothing', async () => {
    answer({
      'PUT /bills/b1': HttpResponse.json(
        { error: { message: 'Choose a supplier.' } },
        { status: 422 },
      ),
    });
    const failure = await saveAndPost('bills', { id: 'b1', input }, deps()).catch((e) => e);
    expect(failure).not.toBeInstanceOf(PostingFailure);
    expect(errorText(failure)).toBe('Choose a supplier.');
    expect(sent).toHaveLength(1);
    expect(queued).toEqual([]);
  });

  it('outside the desktop window a failure without answer is the connection message', async () => {
    desktop = false;
    answer({ 'DELETE /invoices/i1': 'no answer' });
    const failure = await removeDocument('invoices', { id: 'i1' }, deps()).catch((e) => e);
    expect(errorText(failure)).toBe(NO_CONNECTION_TEXT);
    expect(queued).toEqual([]);
  });

  it('a refused queue rejects the action with the host error', async () => {
    offline = true;
    const refuse = deps({
      queue: async () => {
        throw new Error('command 1: path must start with /');
      },
    });
    await expect(saveDraft('invoices', { input }, refuse)).rejects.toThrow(
      'command 1: path must start with /',
    );
  });

  it('makes new ids for every action, never reusing one', async () => {
    offline = true;
    await saveDraft('invoices', { input }, deps());
    await saveDraft('invoices', { input }, deps());
    expect(queued.map((list) => list[0].id)).toEqual(['cmd-1', 'cmd-2']);
  });
});

describe('useDocumentActions', () => {
  function setup() {
    const client = new QueryClient();
    const spy = vi.spyOn(client, 'invalidateQueries');
    const wrapper = ({ children }: { children: ReactNode }) =>
      createElement(QueryClientProvider, { client }, children);
    const { result } = renderHook(() => useDocumentActions('payments', deps()), { wrapper });
    return { actions: result.current, spy };
  }

  it('marks the kind, the other documents, the journal and the queue stale after an action', async () => {
    offline = true;
    const { actions, spy } = setup();
    await actions.save({ input });
    const keys = spy.mock.calls.map(([filters]) => filters?.queryKey?.[0]);
    expect(new Set(keys)).toEqual(
      new Set(['payments', 'invoices', 'bills', 'expenses', 'journal_entries', 'queued-commands']),
    );
  });

  it('marks nothing stale when the action rejects', async () => {
    answer({ 'DELETE /payments/p1': HttpResponse.json({}, { status: 409 }) });
    const { actions, spy } = setup();
    await expect(actions.remove({ id: 'p1' })).rejects.toBeTruthy();
    expect(spy).not.toHaveBeenCalled();
  });
});

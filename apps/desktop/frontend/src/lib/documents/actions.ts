// The document actions: each is sent online with the id of the command that would stand for it
// in the host's queue, and turned into that queued command when the request gets no answer (or
// straight away while the user works offline). The server therefore sees one id per action,
// however often it is attempted.
import { apiClient, isNetworkFailure } from '../api';
import { hasDesktop, queueCommands } from '../bridge';
import { isWorkingOffline } from '../connectivity/offline';
import type { CommandInput } from '../types';
import { randomUUID } from '../uuid';
import {
  commandLabel,
  PostingFailure,
  queuedResult,
  type DocumentAction,
  type DocumentKind,
  type DocumentRecord,
  type QueuedResult,
} from './kinds';

export type HttpMethod = CommandInput['method'];

/** What the actions need from the outside world; tests replace parts of it. */
export interface ActionDeps {
  newId: () => string;
  workingOffline: () => Promise<boolean>;
  queue: (commands: CommandInput[]) => Promise<unknown>;
  /** Sends one request with "X-Command-Id" and resolves with the answer's `data`. */
  send: (method: HttpMethod, path: string, body: unknown, commandId: string) => Promise<unknown>;
  /** A failure that a queued command can stand in for: no answer, and a host to queue on. */
  queueable: (failure: unknown) => boolean;
}

export async function sendDocumentRequest(
  method: HttpMethod,
  path: string,
  body: unknown,
  commandId: string,
): Promise<unknown> {
  const answer = await apiClient.request({
    method,
    url: path,
    data: body,
    headers: { 'X-Command-Id': commandId },
  });
  return answer.data?.data ?? null;
}

export const defaultActionDeps: ActionDeps = {
  newId: randomUUID,
  workingOffline: isWorkingOffline,
  queue: queueCommands,
  send: sendDocumentRequest,
  queueable: (failure) => isNetworkFailure(failure) && hasDesktop(),
};

export type ActionResult = DocumentRecord | QueuedResult | null;

export interface SaveArgs {
  id?: string | null;
  input: unknown;
  label?: string;
}

export interface VoidArgs {
  id: string;
  date?: string | null;
  reason?: string | null;
  label?: string;
}

export interface RemoveArgs {
  id: string;
  label?: string;
}

const docPath = (kind: DocumentKind, id?: string | null) =>
  id ? `/${kind}/${encodeURIComponent(id)}` : `/${kind}`;

function command(
  deps: ActionDeps,
  kind: DocumentKind,
  action: DocumentAction,
  method: HttpMethod,
  path: string,
  body: unknown,
  detail: string | undefined,
  parentIndex = -1,
): CommandInput {
  const input: CommandInput = {
    id: deps.newId(),
    method,
    path,
    parent_index: parentIndex,
    kind,
    label: commandLabel(kind, action, detail),
  };
  if (body !== undefined) input.body = body;
  return input;
}

async function queueAll(deps: ActionDeps, commands: CommandInput[]): Promise<QueuedResult> {
  await deps.queue(commands);
  return queuedResult();
}

/** One request, or its one queued command. */
async function single(deps: ActionDeps, cmd: CommandInput): Promise<ActionResult> {
  if (await deps.workingOffline()) return queueAll(deps, [cmd]);
  try {
    return (await deps.send(cmd.method, cmd.path, cmd.body, cmd.id)) as ActionResult;
  } catch (failure) {
    if (deps.queueable(failure)) return queueAll(deps, [cmd]);
    throw failure;
  }
}

function draftCommand(deps: ActionDeps, kind: DocumentKind, args: SaveArgs): CommandInput {
  return args.id
    ? command(deps, kind, 'draft', 'PUT', docPath(kind, args.id), args.input, args.label)
    : command(deps, kind, 'draft', 'POST', docPath(kind), args.input, args.label);
}

export function saveDraft(
  kind: DocumentKind,
  args: SaveArgs,
  deps: ActionDeps = defaultActionDeps,
): Promise<ActionResult> {
  return single(deps, draftCommand(deps, kind, args));
}

export async function saveAndPost(
  kind: DocumentKind,
  args: SaveArgs,
  deps: ActionDeps = defaultActionDeps,
): Promise<ActionResult> {
  const draft = draftCommand(deps, kind, args);
  const post = args.id
    ? command(deps, kind, 'post', 'POST', `${docPath(kind, args.id)}/post`, undefined, args.label)
    : command(deps, kind, 'post', 'POST', `/${kind}/{parent}/post`, undefined, args.label, 0);
  const pair = [draft, post];

  if (await deps.workingOffline()) return queueAll(deps, pair);

  let saved: DocumentRecord;
  try {
    saved = ((await deps.send(draft.method, draft.path, draft.body, draft.id)) ??
      {}) as DocumentRecord;
  } catch (failure) {
    if (deps.queueable(failure)) return queueAll(deps, pair);
    throw failure;
  }

  const savedId =
    typeof saved.id === 'string' || typeof saved.id === 'number' ? String(saved.id) : '';
  const postPath = `${docPath(kind, savedId || args.id)}/post`;
  try {
    return (await deps.send('POST', postPath, undefined, post.id)) as ActionResult;
  } catch (failure) {
    if (deps.queueable(failure)) {
      // The draft is on the server: only its post waits, under the id the attempt carried.
      return queueAll(deps, [{ ...post, path: postPath, parent_index: -1 }]);
    }
    throw new PostingFailure(saved, failure);
  }
}

export function voidDocument(
  kind: DocumentKind,
  args: VoidArgs,
  deps: ActionDeps = defaultActionDeps,
): Promise<ActionResult> {
  const body: Record<string, unknown> = {};
  if (args.date) body.date = args.date;
  body.reason = args.reason ?? '';
  return single(
    deps,
    command(deps, kind, 'void', 'POST', `${docPath(kind, args.id)}/void`, body, args.label),
  );
}

export function removeDocument(
  kind: DocumentKind,
  args: RemoveArgs,
  deps: ActionDeps = defaultActionDeps,
): Promise<ActionResult> {
  return single(
    deps,
    command(deps, kind, 'delete', 'DELETE', docPath(kind, args.id), undefined, args.label),
  );
}

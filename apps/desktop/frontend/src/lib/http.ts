// A small HTTP client for the pages drawn before the application is loaded (sign-in, setup, the
// connection dot): the same address, headers and failure messages as the full client, without
// its token renewal, which none of these calls needs.
import { getToken } from './bridge';
import { apiBaseURL } from './serverAddress';
import { randomUUID } from './uuid';

/** A request that failed: `status` is absent when no answer came at all. */
export class HttpFailure extends Error {
  constructor(
    message: string,
    readonly status?: number,
    readonly body?: unknown,
  ) {
    super(message);
    this.name = 'HttpFailure';
  }
}

export interface RequestOptions {
  /** Gives up after this many milliseconds (0 or absent: never). */
  timeout?: number;
  signal?: AbortSignal;
}

/** `error.message` of an error answer's body, or null. */
export function bodyMessage(body: unknown): string | null {
  if (!body || typeof body !== 'object') return null;
  const b = body as { error?: { message?: unknown } };
  if (b.error && typeof b.error === 'object' && typeof b.error.message === 'string') {
    return b.error.message;
  }
  return null;
}

/** A top-level `message` of an error answer's body, or null. */
export function topLevelMessage(body: unknown): string | null {
  if (!body || typeof body !== 'object') return null;
  const m = (body as { message?: unknown }).message;
  return typeof m === 'string' ? m : null;
}

function parse(text: string): unknown {
  if (text === '') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** Sends a request to the server's API and resolves its parsed body, failing on a non-2xx answer. */
export async function request(
  method: 'GET' | 'POST',
  path: string,
  body?: unknown,
  { timeout = 0, signal }: RequestOptions = {},
): Promise<unknown> {
  const headers: Record<string, string> = { Accept: 'application/json, text/plain, */*' };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const token = await getToken('access_token').catch(() => '');
  if (token) headers.Authorization = `Bearer ${token}`;
  if (method !== 'GET') headers['Idempotency-Key'] = randomUUID();

  const controller = new AbortController();
  const abort = () => controller.abort();
  let timedOut = false;
  signal?.addEventListener('abort', abort);
  const timer =
    timeout > 0
      ? setTimeout(() => {
          timedOut = true;
          abort();
        }, timeout)
      : undefined;
  try {
    let answer: Response;
    try {
      answer = await fetch(apiBaseURL() + path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: controller.signal,
      });
    } catch {
      // The same words as the full client's, which a few pages show unchanged.
      if (timedOut) throw new HttpFailure(`timeout of ${timeout}ms exceeded`);
      throw new HttpFailure(controller.signal.aborted ? 'Request aborted' : 'Network Error');
    }
    const data = parse(await answer.text().catch(() => ''));
    if (!answer.ok) {
      throw new HttpFailure(
        `Request failed with status code ${answer.status}`,
        answer.status,
        data,
      );
    }
    return data;
  } finally {
    if (timer) clearTimeout(timer);
    signal?.removeEventListener('abort', abort);
  }
}

/** The `data` member of an answer's body, or an empty object. */
export function answerData(body: unknown): Record<string, unknown> {
  const data = (body as { data?: unknown } | null | undefined)?.data;
  return data && typeof data === 'object' ? (data as Record<string, unknown>) : {};
}

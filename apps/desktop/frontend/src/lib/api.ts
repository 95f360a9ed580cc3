// The one HTTP client for the accounting server: address and version prefix, bearer token read
// afresh per request, an attempt key on every write, and a single token refresh at a time while
// the requests that meet a 401 meanwhile wait their turn.
import axios, { AxiosHeaders, type AxiosError, type InternalAxiosRequestConfig } from 'axios';
import { deleteToken, getToken, hasDesktop, refreshSession, saveFile, setToken } from './bridge';
import { bodyMessage, topLevelMessage } from './http';
import { apiBaseURL } from './serverAddress';
import { randomUUID } from './uuid';

export { API_VERSION, apiBaseURL, DEFAULT_SERVER_ADDRESS, serverAddress } from './serverAddress';

const IDEMPOTENT_METHODS = new Set(['POST', 'PUT', 'PATCH', 'DELETE']);
// Sign-in steps answer 401 for a wrong password or code; there is no session to renew then.
const REFRESH_EXEMPT = [
  '/auth/login',
  '/auth/register',
  '/auth/refresh',
  '/auth/totp/verify',
  '/auth/totp/backup-codes/verify',
];
const REFRESH_EXEMPT_EXACT = ['/setup', '/setup/status'];

export const apiClient = axios.create({
  baseURL: apiBaseURL(),
  headers: { 'Content-Type': 'application/json' },
});

// A bare client for the refresh call: no bearer, no attempt key, never refreshed itself.
const refreshClient = axios.create({ headers: { 'Content-Type': 'application/json' } });

interface RetriableConfig extends InternalAxiosRequestConfig {
  _retried?: boolean;
}

apiClient.interceptors.request.use(async (config) => {
  const token = await getToken('access_token');
  if (token) config.headers.set('Authorization', `Bearer ${token}`);
  const method = (config.method ?? 'get').toUpperCase();
  if (IDEMPOTENT_METHODS.has(method) && !config.headers.has('Idempotency-Key')) {
    config.headers.set('Idempotency-Key', randomUUID());
  }
  return config;
});

interface Waiter {
  release: (accessToken: string) => void;
  fail: (failure: unknown) => void;
}

// Refresh state, one for the whole page.
let refreshing = false;
let waiting: Waiter[] = [];

function isRefreshExempt(url: string | undefined): boolean {
  const path = url ?? '';
  const bare = path.split('?')[0];
  return REFRESH_EXEMPT.some((p) => path.includes(p)) || REFRESH_EXEMPT_EXACT.includes(bare);
}

function replay(config: RetriableConfig, accessToken: string) {
  const headers = AxiosHeaders.from(config.headers);
  headers.set('Authorization', `Bearer ${accessToken}`);
  return apiClient.request({ ...config, headers });
}

async function refreshTokens(): Promise<string> {
  // Inside the desktop host the engine renews the same session: the host does it for both, one
  // renewal at a time, so a refresh token is never presented twice.
  if (hasDesktop()) return refreshSession();
  const refreshToken = await getToken('refresh_token');
  if (!refreshToken) throw new Error('No refresh token');
  const answer = await refreshClient.post(`${apiBaseURL()}/auth/refresh`, {
    refresh_token: refreshToken,
  });
  const tokens = answer.data?.data?.tokens;
  if (
    !tokens ||
    typeof tokens.access_token !== 'string' ||
    typeof tokens.refresh_token !== 'string' ||
    tokens.access_token === ''
  ) {
    throw new Error('The server sent no tokens');
  }
  await setToken('access_token', tokens.access_token);
  await setToken('refresh_token', tokens.refresh_token);
  return tokens.access_token;
}

apiClient.interceptors.response.use(undefined, async (failure: unknown) => {
  if (!axios.isAxiosError(failure)) throw failure;
  const config = failure.config as RetriableConfig | undefined;
  if (
    failure.response?.status !== 401 ||
    !config ||
    config._retried ||
    isRefreshExempt(config.url)
  ) {
    throw failure;
  }
  config._retried = true;

  if (refreshing) {
    return new Promise((resolve, reject) => {
      waiting.push({
        release: (token) => resolve(replay(config, token)),
        fail: reject,
      });
    });
  }

  refreshing = true;
  let accessToken: string;
  try {
    accessToken = await refreshTokens();
  } catch (refreshFailure) {
    await deleteToken('access_token').catch(() => undefined);
    await deleteToken('refresh_token').catch(() => undefined);
    const held = waiting;
    waiting = [];
    refreshing = false;
    held.forEach((w) => w.fail(refreshFailure));
    throw refreshFailure;
  }
  // The refresh is over once the new tokens are stored and the held requests released: a 401 that
  // arrives while the triggering request is replayed must not wait for a release that never comes.
  const held = waiting;
  waiting = [];
  refreshing = false;
  held.forEach((w) => w.release(accessToken));
  return replay(config, accessToken);
});

// ---- Uploads and downloads ----

export interface UploadResult {
  url: string;
  [key: string]: unknown;
}

/** Whole percentage sent, or null while the total size is unknown to the HTTP layer. */
export function uploadPercent(loaded: number, total: number | undefined): number | null {
  return total ? Math.round((loaded / total) * 100) : null;
}

export async function uploadFile(
  file: File | Blob,
  onProgress?: (percent: number) => void,
): Promise<UploadResult> {
  const form = new FormData();
  const name = file instanceof File ? file.name : 'upload';
  form.append('file', file, name);
  const answer = await apiClient.post('/uploads', form, {
    headers: { 'Content-Type': 'multipart/form-data' },
    onUploadProgress: (event) => {
      const percent = uploadPercent(event.loaded, event.total);
      if (onProgress && percent !== null) onProgress(percent);
    },
  });
  return answer.data?.data as UploadResult;
}

export function mediaTypeForFile(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const ext = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : '';
  if (ext === 'pdf') return 'application/pdf';
  if (ext === 'xlsx') return 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
  return 'application/octet-stream';
}

export type QueryParams = Record<string, string | number | boolean | null | undefined>;

export function dropEmptyParams(params: QueryParams | undefined): Record<string, string | number> {
  const kept: Record<string, string | number> = {};
  for (const [key, value] of Object.entries(params ?? {})) {
    if (value === '' || value === 0 || value === false || value === null || value === undefined) {
      continue;
    }
    kept[key] = value === true ? 'true' : value;
  }
  return kept;
}

/** Fetches raw bytes and hands them to the host's save dialog; the saved path, or null. */
export async function downloadToFile(
  path: string,
  params: QueryParams | undefined,
  fileName: string,
): Promise<string | null> {
  const answer = await apiClient.get<ArrayBuffer>(path, {
    params: dropEmptyParams(params),
    responseType: 'arraybuffer',
  });
  return saveFile(`Save ${fileName}`, fileName, answer.data, mediaTypeForFile(fileName));
}

// ---- Failures ----

export const NO_CONNECTION_TEXT =
  'Cannot reach the server. Saving, posting and voiding need a connection.';

/** The text shown to people for a failed request. */
export function errorText(failure: unknown): string {
  if (axios.isAxiosError(failure)) {
    const response = failure.response;
    if (response) {
      const body = response.data;
      return (
        bodyMessage(body) ??
        topLevelMessage(body) ??
        `The server refused the request (${response.status})`
      );
    }
    return NO_CONNECTION_TEXT;
  }
  if (failure instanceof Error && failure.message) return failure.message;
  if (failure && typeof failure === 'object') {
    const m = (failure as { message?: unknown }).message;
    if (typeof m === 'string' && m !== '') return m;
  }
  return 'Something went wrong';
}

/** True when the request failed without any answer from the server. */
export function isNetworkFailure(failure: unknown): boolean {
  return axios.isAxiosError(failure) && !failure.response;
}

/** The message inside an error answer that arrived as raw bytes, or null. */
export function errorFromBytes(body: unknown): string | null {
  let bytes: Uint8Array;
  // Compared by tag, not instanceof: the buffer may come from another realm (a frame, a worker).
  if (Object.prototype.toString.call(body) === '[object ArrayBuffer]') {
    bytes = new Uint8Array(body as ArrayBuffer);
  } else if (ArrayBuffer.isView(body)) {
    bytes = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  } else return null;
  try {
    const parsed: unknown = JSON.parse(new TextDecoder('utf-8').decode(bytes));
    return bodyMessage(parsed) ?? topLevelMessage(parsed);
  } catch {
    return null;
  }
}

/** The `details` of a validation failure (field path to message), or an empty object. */
export function errorDetails(failure: unknown): Record<string, string> {
  if (!axios.isAxiosError(failure)) return {};
  const details = (failure as AxiosError<{ error?: { details?: unknown } }>).response?.data?.error
    ?.details;
  if (!details || typeof details !== 'object') return {};
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(details as Record<string, unknown>)) {
    out[key] = typeof value === 'string' ? value : String(value);
  }
  return out;
}

/** Test hook: forget any refresh in progress. */
export function resetRefreshStateForTests(): void {
  refreshing = false;
  waiting = [];
}

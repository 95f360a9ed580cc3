import { http, HttpResponse, delay } from 'msw';
import { AxiosError, AxiosHeaders } from 'axios';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  apiBaseURL,
  apiClient,
  dropEmptyParams,
  errorFromBytes,
  errorText,
  isNetworkFailure,
  mediaTypeForFile,
  resetRefreshStateForTests,
  uploadFile,
  uploadPercent,
} from './api';
import { HttpFailure, request } from './http';
import { API, server, useMockServer } from '../test/server';

useMockServer();

beforeEach(() => {
  resetRefreshStateForTests();
  localStorage.setItem('access_token', 'old-access');
  localStorage.setItem('refresh_token', 'old-refresh');
});

interface Seen {
  method: string;
  path: string;
  auth: string | null;
  key: string | null;
}

function recorder() {
  const seen: Seen[] = [];
  const record = (request: Request) => {
    seen.push({
      method: request.method,
      path: new URL(request.url).pathname,
      auth: request.headers.get('authorization'),
      key: request.headers.get('idempotency-key'),
    });
  };
  return { seen, record };
}

/** A server that answers 401 to the old token and 200 to the new one. */
function tokenCheckingHandlers(record: (r: Request) => void, refreshDelay = 30) {
  let refreshes = 0;
  const guarded = async ({ request }: { request: Request }) => {
    record(request);
    if (request.headers.get('authorization') !== 'Bearer new-access') {
      return HttpResponse.json(
        { error: { code: 'UNAUTHORIZED', message: 'expired' } },
        { status: 401 },
      );
    }
    return HttpResponse.json({ data: { path: new URL(request.url).pathname } });
  };
  return {
    refreshCount: () => refreshes,
    handlers: [
      http.post(`${API}/auth/refresh`, async ({ request }) => {
        record(request);
        refreshes++;
        const body = (await request.json()) as { refresh_token: string };
        expect(body.refresh_token).toBe('old-refresh');
        await delay(refreshDelay);
        return HttpResponse.json({
          data: { tokens: { access_token: 'new-access', refresh_token: 'new-refresh' } },
        });
      }),
      http.get(`${API}/things/:id`, guarded),
      http.post(`${API}/things`, guarded),
    ],
  };
}

describe('server address', () => {
  it.each([
    ['http://127.0.0.1:9000/api', 'http://127.0.0.1:9000/api/v1'],
    ['http://127.0.0.1:9000/api/', 'http://127.0.0.1:9000/api/v1'],
    ['https://books.example/api//', 'https://books.example/api/v1'],
  ])('%s gives base %s', (address, base) => {
    expect(apiBaseURL(address)).toBe(base);
  });
});

describe('request step', () => {
  it('sends the stored token and an attempt key on writes only', async () => {
    const { seen, record } = recorder();
    server.use(
      http.all(`${API}/echo`, ({ request }) => {
        record(request);
        return HttpResponse.json({ data: null });
      }),
    );
    await apiClient.get('/echo');
    await apiClient.post('/echo', { a: 1 });
    await apiClient.post('/echo', { a: 2 });
    await apiClient.put('/echo', {});
    await apiClient.patch('/echo', {});
    await apiClient.delete('/echo');
    expect(seen.map((s) => s.auth)).toEqual(Array(6).fill('Bearer old-access'));
    expect(seen[0].key).toBeNull();
    const keys = seen.slice(1).map((s) => s.key);
    keys.forEach((k) =>
      expect(k).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
    );
    expect(new Set(keys).size).toBe(5);
  });

  it('sends no Authorization without a token and reads the token afresh each time', async () => {
    localStorage.removeItem('access_token');
    const { seen, record } = recorder();
    server.use(
      http.get(`${API}/echo`, ({ request }) => {
        record(request);
        return HttpResponse.json({ data: null });
      }),
    );
    await apiClient.get('/echo');
    localStorage.setItem('access_token', 'later');
    await apiClient.get('/echo');
    expect(seen.map((s) => s.auth)).toEqual([null, 'Bearer later']);
  });
});

describe('token refresh', () => {
  it('runs one refresh for two concurrent 401s and replays both with the new token', async () => {
    const { seen, record } = recorder();
    const mock = tokenCheckingHandlers(record);
    server.use(...mock.handlers);

    const [a, b] = await Promise.all([
      apiClient.get('/things/1'),
      apiClient.post('/things', { name: 'x' }),
    ]);
    expect(a.data.data.path).toBe('/api/v1/things/1');
    expect(b.data.data.path).toBe('/api/v1/things');
    expect(mock.refreshCount()).toBe(1);
    expect(localStorage.getItem('access_token')).toBe('new-access');
    expect(localStorage.getItem('refresh_token')).toBe('new-refresh');

    const refresh = seen.find((s) => s.path.endsWith('/auth/refresh'))!;
    expect(refresh.auth).toBeNull();
    expect(refresh.key).toBeNull();

    const posts = seen.filter((s) => s.method === 'POST' && s.path === '/api/v1/things');
    expect(posts).toHaveLength(2);
    expect(posts[0].key).not.toBeNull();
    expect(posts[1].key).toBe(posts[0].key);
    expect(posts[1].auth).toBe('Bearer new-access');
  });

  it('stores the new tokens before any held request is replayed', async () => {
    const replayTokens: (string | null)[] = [];
    server.use(
      http.post(`${API}/auth/refresh`, async () => {
        await delay(20);
        return HttpResponse.json({
          data: { tokens: { access_token: 'new-access', refresh_token: 'new-refresh' } },
        });
      }),
      http.get(`${API}/things/:id`, ({ request }) => {
        if (request.headers.get('authorization') !== 'Bearer new-access') {
          return new HttpResponse(null, { status: 401 });
        }
        replayTokens.push(localStorage.getItem('refresh_token'));
        return HttpResponse.json({ data: 1 });
      }),
    );
    await Promise.all([
      apiClient.get('/things/1'),
      apiClient.get('/things/2'),
      apiClient.get('/things/3'),
    ]);
    expect(replayTokens).toEqual(['new-refresh', 'new-refresh', 'new-refresh']);
  });

  it('replays a request only once: a second 401 reaches the caller', async () => {
    let refreshes = 0;
    server.use(
      http.post(`${API}/auth/refresh`, () => {
        refreshes++;
        return HttpResponse.json({ data: { tokens: { access_token: 'a2', refresh_token: 'r2' } } });
      }),
      http.get(`${API}/always401`, () => new HttpResponse(null, { status: 401 })),
    );
    const failure = await apiClient.get('/always401').catch((e) => e);
    expect(failure.response.status).toBe(401);
    expect(refreshes).toBe(1);
    expect(localStorage.getItem('access_token')).toBe('a2');
  });

  it('leaves the tokens alone for a 401 from the sign-in path', async () => {
    let refreshes = 0;
    server.use(
      http.post(`${API}/auth/refresh`, () => {
        refreshes++;
        return HttpResponse.json({});
      }),
      http.post(`${API}/auth/login`, () =>
        HttpResponse.json({ error: { message: 'bad' } }, { status: 401 }),
      ),
    );
    const failure = await apiClient.post('/auth/login', {}).catch((e) => e);
    expect(failure.message).toBe('Request failed with status code 401');
    expect(refreshes).toBe(0);
    expect(localStorage.getItem('access_token')).toBe('old-access');
    expect(localStorage.getItem('refresh_token')).toBe('old-refresh');
  });

  it('with no refresh token deletes both tokens and rejects with "No refresh token" without sending a refresh', async () => {
    localStorage.setItem('refresh_token', '');
    const { seen, record } = recorder();
    server.use(
      http.all(`${API}/*`, ({ request }) => {
        record(request);
        return new HttpResponse(null, { status: 401 });
      }),
    );
    const failure = await apiClient.get('/things/1').catch((e) => e);
    expect(failure.message).toBe('No refresh token');
    expect(seen.map((s) => s.path)).toEqual(['/api/v1/things/1']);
    expect(localStorage.getItem('access_token')).toBeNull();
    expect(localStorage.getItem('refresh_token')).toBeNull();
  });

  it('rejects the trigger and every held request with the refresh failure', async () => {
    server.use(
      http.post(`${API}/auth/refresh`, async () => {
        await delay(20);
        return HttpResponse.json({ error: { message: 'refresh refused' } }, { status: 401 });
      }),
      http.get(`${API}/things/:id`, () => new HttpResponse(null, { status: 401 })),
    );
    const results = await Promise.allSettled([
      apiClient.get('/things/1'),
      apiClient.get('/things/2'),
    ]);
    const reasons = results.map((r) => (r.status === 'rejected' ? errorText(r.reason) : 'ok'));
    expect(reasons).toEqual(['refresh refused', 'refresh refused']);
    expect(localStorage.getItem('access_token')).toBeNull();
    expect(localStorage.getItem('refresh_token')).toBeNull();
  });

  it("a refused replay is the caller's failure and keeps the new tokens", async () => {
    server.use(
      http.post(`${API}/auth/refresh`, () =>
        HttpResponse.json({
          data: { tokens: { access_token: 'new-access', refresh_token: 'r2' } },
        }),
      ),
      http.get(`${API}/things/:id`, ({ request }) =>
        request.headers.get('authorization') === 'Bearer new-access'
          ? HttpResponse.json({ error: { message: 'not yours' } }, { status: 403 })
          : new HttpResponse(null, { status: 401 }),
      ),
    );
    const failure = await apiClient.get('/things/1').catch((e) => e);
    expect(errorText(failure)).toBe('not yours');
    expect(localStorage.getItem('access_token')).toBe('new-access');
  });
});

describe('errorText', () => {
  const answer = (status: number, data: unknown) =>
    new AxiosError(
      'Request failed',
      'ERR_BAD_RESPONSE',
      undefined,
      {},
      {
        status,
        statusText: '',
        data,
        headers: {},
        config: { headers: new AxiosHeaders() },
      },
    );

  it.each<[string, unknown, string]>([
    [
      'error.message',
      answer(422, { error: { code: 'VALIDATION_ERROR', message: 'Bad date' } }),
      'Bad date',
    ],
    ['top-level message', answer(400, { message: 'Plain message' }), 'Plain message'],
    ['error wins over message', answer(400, { error: { message: 'A' }, message: 'B' }), 'A'],
    ['an answer without JSON', answer(500, '<html>'), 'The server refused the request (500)'],
    ['an empty answer', answer(502, undefined), 'The server refused the request (502)'],
    [
      'no answer',
      new AxiosError('Network Error', 'ERR_NETWORK', undefined, {}),
      'Cannot reach the server. Saving, posting and voiding need a connection.',
    ],
    ['a plain error', new Error('posting failed'), 'posting failed'],
    ['an error-like object', { message: 'from the host' }, 'from the host'],
    ['nothing useful', 42, 'Something went wrong'],
    ['an error without message', new Error(''), 'Something went wrong'],
  ])('%s', (_name, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });

  it('a 500 without JSON body through the client', async () => {
    server.use(http.get(`${API}/boom`, () => new HttpResponse('oops', { status: 500 })));
    const failure = await apiClient.get('/boom').catch((e) => e);
    expect(errorText(failure)).toBe('The server refused the request (500)');
    expect(isNetworkFailure(failure)).toBe(false);
  });

  it('a dropped connection and a time limit count as network failures', async () => {
    server.use(
      http.get(`${API}/down`, () => HttpResponse.error()),
      http.get(`${API}/slow`, async () => {
        await delay(200);
        return HttpResponse.json({});
      }),
    );
    const dropped = await apiClient.get('/down').catch((e) => e);
    expect(isNetworkFailure(dropped)).toBe(true);
    expect(dropped.message).toBe('Network Error');
    const cancelled = await apiClient
      .get('/slow', { signal: AbortSignal.timeout(30) })
      .catch((e) => e);
    expect(isNetworkFailure(cancelled)).toBe(true);
    const timedOut = new AxiosError('timeout of 50ms exceeded', 'ECONNABORTED', undefined, {});
    expect(isNetworkFailure(timedOut)).toBe(true);
    expect(isNetworkFailure(new Error('x'))).toBe(false);
  });
});

describe('the plain client for the signed-out pages', () => {
  // Its failures carry the same words as the full client's, which those pages show unchanged.
  it.each<[string, string, number | undefined, string]>([
    ['an answer outside 2xx', '/refused', 401, 'Request failed with status code 401'],
    ['no answer', '/down', undefined, 'Network Error'],
    ['an exceeded time limit', '/slow', undefined, 'timeout of 30ms exceeded'],
  ])('%s', async (_name, path, status, message) => {
    server.use(
      http.post(`${API}/refused`, () => HttpResponse.json({}, { status: 401 })),
      http.post(`${API}/down`, () => HttpResponse.error()),
      http.post(`${API}/slow`, async () => {
        await delay('infinite');
        return HttpResponse.json({});
      }),
    );
    const failure = (await request('POST', path, {}, { timeout: 30 }).catch(
      (e) => e,
    )) as HttpFailure;
    expect(failure).toBeInstanceOf(HttpFailure);
    expect(failure.message).toBe(message);
    expect(failure.status).toBe(status);
  });
});

describe('errorFromBytes', () => {
  const bytes = (text: string) => new TextEncoder().encode(text);
  it.each<[string, unknown, string | null]>([
    ['error.message', bytes('{"error":{"message":"No such report"}}').buffer, 'No such report'],
    ['message', bytes('{"message":"Gone"}'), 'Gone'],
    ['not JSON', bytes('%PDF-1.7'), null],
    ['JSON without message', bytes('{"data":1}'), null],
    ['not bytes', '{"message":"text"}', null],
  ])('%s', (_name, body, expected) => {
    expect(errorFromBytes(body)).toBe(expected);
  });
});

describe('downloads and uploads', () => {
  it('drops empty parameters and picks the media type from the extension', () => {
    expect(
      dropEmptyParams({ a: '', b: 0, c: false, d: null, e: undefined, f: 'x', g: 3, h: true }),
    ).toEqual({
      f: 'x',
      g: 3,
      h: 'true',
    });
    expect(mediaTypeForFile('report.PDF')).toBe('application/pdf');
    expect(mediaTypeForFile('a.b.xlsx')).toBe(
      'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    );
    expect(mediaTypeForFile('backup.db')).toBe('application/octet-stream');
    expect(mediaTypeForFile('noext')).toBe('application/octet-stream');
  });

  it('reports progress only while the total size is known', () => {
    expect(uploadPercent(50, 200)).toBe(25);
    expect(uploadPercent(2, 3)).toBe(67);
    expect(uploadPercent(100, undefined)).toBeNull();
    expect(uploadPercent(100, 0)).toBeNull();
  });

  it('uploads a file as multipart and resolves with the answer data', async () => {
    let contentType = '';
    server.use(
      http.post(`${API}/uploads`, async ({ request }) => {
        contentType = request.headers.get('content-type') ?? '';
        const form = await request.formData();
        const file = form.get('file') as File;
        return HttpResponse.json({ data: { url: '/files/1.png', size: file.size } });
      }),
    );
    const progress: number[] = [];
    const result = await uploadFile(new File(['hello'], 'a.png', { type: 'image/png' }), (p) =>
      progress.push(p),
    );
    expect(result.url).toBe('/files/1.png');
    expect(contentType).toMatch(/^multipart\/form-data; boundary=/);
    progress.forEach((p) => expect(p).toBeGreaterThanOrEqual(0));
  });
});

// A company set up through the server's API and a signed-in session handed to the harness, so
// flows that are not about signing in start on their own screen at once.
import assert from 'node:assert/strict';

export async function apiCall(base, pathname, { method = 'GET', token, body } = {}) {
  const response = await fetch(`${base}${pathname}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json().catch(() => null);
  assert.ok(response.ok, `${method} ${pathname}: ${response.status} ${JSON.stringify(json)}`);
  return json;
}

/** Sets up a UGX company with an 18% VAT rate; resolves with the owner's tokens. */
export async function setUpCompany(api, owner) {
  await apiCall(api, '/v1/setup', {
    method: 'POST',
    body: {
      company: { name: owner.company, base_currency: 'UGX', fiscal_year_start: '01-01' },
      owner: {
        first_name: owner.first,
        last_name: owner.last,
        email: owner.email,
        password: owner.password,
      },
      tax: { name: 'VAT', rate_bps: 1800 },
    },
  });
  const login = await apiCall(api, '/v1/auth/login', {
    method: 'POST',
    body: { email: owner.email, password: owner.password },
  });
  return login.data.tokens;
}

/**
 * The server's records of a model, deleted ones included, read page by page with a session of
 * the caller's own (signed in as `owner`), so a test can see what reached the server.
 */
export async function serverRecords(api, owner, model) {
  const login = await apiCall(api, '/v1/auth/login', {
    method: 'POST',
    body: { email: owner.email, password: owner.password },
  });
  const records = [];
  let since = '';
  for (let page = 0; page < 50; page++) {
    const answer = await apiCall(api, `/sync/pull?model=${model}&since=${since}`, {
      token: login.data.tokens.access_token,
    });
    records.push(...(answer.data ?? []));
    if (!answer.has_more || answer.cursor === since) break;
    since = answer.cursor;
  }
  return records;
}

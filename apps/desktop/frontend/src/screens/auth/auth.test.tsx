import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { delay, http, HttpResponse } from 'msw';
import { describe, expect, it } from 'vitest';
import { renderApp } from '../../test/renderApp';
import { SIGN_IN_UNREACHABLE } from './LoginPage';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import {
  checkStep,
  INITIAL_SETUP_VALUES,
  setupBody,
  stepForProblem,
  type SetupValues,
} from './setupWizard';

useMockServer();

const TOKENS = { access_token: 'acc', refresh_token: 'ref' };
const USER = { first_name: 'Grace', last_name: 'Hopper', email: 'grace@example.com' };

async function openLogin() {
  const user = userEvent.setup();
  const app = await renderApp({ path: '/auth/login' });
  await screen.findByRole('heading', { name: 'Welcome back' });
  return { user, app };
}

describe('sign-in form', () => {
  it('checks the fields on submit and again as they change', async () => {
    server.use(...baseHandlers());
    const { user } = await openLogin();
    const email = screen.getByLabelText('Email');
    await user.type(email, 'not-an-email');
    expect(screen.queryByText('Invalid email')).not.toBeInTheDocument();
    await user.type(screen.getByLabelText('Password'), '12345');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByText('Invalid email')).toBeInTheDocument();
    expect(screen.getByText('Minimum 6 characters')).toBeInTheDocument();
    expect(email).toHaveAttribute('aria-invalid', 'true');
    await user.type(screen.getByLabelText('Password'), '6');
    await waitFor(() => expect(screen.queryByText('Minimum 6 characters')).not.toBeInTheDocument());
  });

  it('shows and hides the password', async () => {
    server.use(...baseHandlers());
    const { user } = await openLogin();
    const password = screen.getByLabelText('Password');
    expect(password).toHaveAttribute('type', 'password');
    await user.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password).toHaveAttribute('type', 'text');
    await user.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(password).toHaveAttribute('type', 'password');
  });

  it('stores both tokens and lands on the dashboard', async () => {
    let body: unknown;
    server.use(
      ...baseHandlers(),
      http.post(`${API}/auth/login`, async ({ request }) => {
        body = await request.json();
        await delay(50);
        return HttpResponse.json({ data: { tokens: TOKENS, user: USER } });
      }),
    );
    const { user, app } = await openLogin();
    await user.type(screen.getByLabelText('Email'), 'grace@example.com');
    await user.type(screen.getByLabelText('Password'), 'secret-pass');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByRole('button', { name: /Signing in…/ })).toBeDisabled();
    await waitFor(() => expect(app.location()).toBe('/app'));
    expect(body).toEqual({ email: 'grace@example.com', password: 'secret-pass' });
    expect(localStorage.getItem('access_token')).toBe('acc');
    expect(localStorage.getItem('refresh_token')).toBe('ref');
    expect(app.queryClient.getQueryData(['me'])).toEqual(USER);
  });

  it.each<[string, () => Response, string]>([
    [
      'a refused sign-in',
      () => HttpResponse.json({ error: { message: 'Invalid email or password' } }, { status: 401 }),
      'Invalid email or password',
    ],
    [
      'a refusal with a top-level message',
      () => HttpResponse.json({ message: 'Account disabled' }, { status: 403 }),
      'Account disabled',
    ],
    [
      'a refusal without a message',
      () => new HttpResponse(null, { status: 401 }),
      'Invalid email or password',
    ],
    ['no answer', () => HttpResponse.error(), SIGN_IN_UNREACHABLE],
  ])('shows the server message for %s and keeps the form', async (_name, answer, text) => {
    server.use(...baseHandlers(), http.post(`${API}/auth/login`, answer));
    const { user } = await openLogin();
    await user.type(screen.getByLabelText('Email'), 'grace@example.com');
    await user.type(screen.getByLabelText('Password'), 'secret-pass');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(screen.getByLabelText('Email')).toHaveValue('grace@example.com');
    expect(localStorage.getItem('access_token')).toBeNull();
  });
});

describe('two-factor step', () => {
  function secondFactorServer(method?: string) {
    const verified: { path: string; body: unknown }[] = [];
    server.use(
      ...baseHandlers(),
      http.post(`${API}/auth/login`, () =>
        HttpResponse.json({
          data: { totp_required: true, pending_token: 'pend', ...(method ? { method } : {}) },
        }),
      ),
      http.post(`${API}/auth/totp/verify`, async ({ request }) => {
        verified.push({ path: 'verify', body: await request.json() });
        return HttpResponse.json({ data: { tokens: TOKENS, user: USER } });
      }),
      http.post(`${API}/auth/totp/backup-codes/verify`, async ({ request }) => {
        verified.push({ path: 'backup', body: await request.json() });
        return HttpResponse.json({ error: { message: 'Code already used' } }, { status: 401 });
      }),
    );
    return verified;
  }

  async function reachStep() {
    const { user, app } = await openLogin();
    await user.type(screen.getByLabelText('Email'), 'grace@example.com');
    await user.type(screen.getByLabelText('Password'), 'secret-pass');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    await screen.findByRole('heading', { name: 'Two-factor authentication' });
    return { user, app };
  }

  it('stores no token until the code is verified', async () => {
    const verified = secondFactorServer();
    const { user, app } = await reachStep();
    expect(localStorage.getItem('access_token')).toBeNull();
    expect(
      screen.getByText('Enter the 6-digit code from your authenticator app'),
    ).toBeInTheDocument();
    const code = screen.getByLabelText('Authentication code');
    expect(code).toHaveFocus();
    expect(code).toHaveAttribute('placeholder', '000000');
    expect(code).toHaveAttribute('maxLength', '6');
    expect(code).toHaveAttribute('inputMode', 'numeric');
    const submit = screen.getByRole('button', { name: 'Verify and sign in' });
    await user.type(code, '12345');
    expect(submit).toBeDisabled();
    await user.type(code, '6');
    expect(submit).toBeEnabled();
    await user.click(screen.getByLabelText('Trust this device for 30 days'));
    await user.click(submit);
    await waitFor(() => expect(app.location()).toBe('/app'));
    expect(verified).toEqual([
      { path: 'verify', body: { pending_token: 'pend', code: '123456', trust_device: true } },
    ]);
    expect(localStorage.getItem('access_token')).toBe('acc');
  });

  it('takes backup codes of 8 characters and shows a refusal', async () => {
    const verified = secondFactorServer('email');
    const { user } = await reachStep();
    expect(
      screen.getByText('We emailed you a 6-digit code. It expires in a few minutes.'),
    ).toBeInTheDocument();
    await user.type(screen.getByLabelText('Authentication code'), '12');
    await user.click(screen.getByRole('button', { name: 'Use a backup code' }));
    const code = screen.getByLabelText('Backup code');
    expect(code).toHaveValue('');
    expect(code).toHaveAttribute('placeholder', 'XXXXXXXX');
    expect(code).toHaveAttribute('maxLength', '8');
    expect(screen.queryByLabelText('Trust this device for 30 days')).not.toBeInTheDocument();
    expect(screen.getByText('Enter one of your backup codes')).toBeInTheDocument();
    const submit = screen.getByRole('button', { name: 'Verify and sign in' });
    await user.type(code, 'abcd123');
    expect(submit).toBeDisabled();
    await user.type(code, '4');
    await user.click(submit);
    expect(await screen.findByRole('alert')).toHaveTextContent('Code already used');
    expect(verified).toEqual([
      { path: 'backup', body: { pending_token: 'pend', code: 'abcd1234', trust_device: false } },
    ]);
    expect(localStorage.getItem('access_token')).toBeNull();
  });

  it('goes back to the sign-in form', async () => {
    secondFactorServer();
    const { user } = await reachStep();
    await user.click(screen.getByRole('button', { name: 'Back' }));
    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument();
  });
});

const filled: SetupValues = {
  ...INITIAL_SETUP_VALUES,
  name: 'Acme Traders Ltd',
  first_name: 'Ada',
  last_name: 'Lovelace',
  owner_email: 'Ada@Example.com ',
  password: 'long enough pass',
  confirm: 'long enough pass',
};

describe('setup checks', () => {
  it.each<[string, number, Partial<SetupValues>, Record<string, string>]>([
    ['an empty company name', 0, { name: '   ' }, { 'company.name': 'Enter the company name.' }],
    ['a filled company', 0, {}, {}],
    [
      'missing names',
      1,
      { first_name: ' ', last_name: '' },
      { 'owner.first_name': 'Enter your first name.', 'owner.last_name': 'Enter your last name.' },
    ],
    [
      'an e-mail without a dot after the at sign',
      1,
      { owner_email: 'ada@example' },
      { 'owner.email': 'Enter the email you will sign in with.' },
    ],
    [
      'an e-mail with a space',
      1,
      { owner_email: 'a da@example.com' },
      { 'owner.email': 'Enter the email you will sign in with.' },
    ],
    [
      'a 9-character password',
      1,
      { password: '123456789', confirm: '123456789' },
      {
        'owner.password':
          'Use at least 10 characters. A few ordinary words together is a good password.',
      },
    ],
    ['a 10-character password', 1, { password: '1234567890', confirm: '1234567890' }, {}],
    [
      'a different repeat',
      1,
      { confirm: 'something else' },
      { confirm: 'The two passwords are not the same.' },
    ],
    [
      'a rate over 100',
      2,
      { tax_percent: '101' },
      { 'tax.rate_bps': 'Enter a rate between 0 and 100.' },
    ],
    [
      'a negative rate',
      2,
      { tax_percent: '-1' },
      { 'tax.rate_bps': 'Enter a rate between 0 and 100.' },
    ],
    [
      'an empty rate',
      2,
      { tax_percent: '' },
      { 'tax.rate_bps': 'Enter a rate between 0 and 100.' },
    ],
    [
      'a rate that is not a number',
      2,
      { tax_percent: 'ten' },
      { 'tax.rate_bps': 'Enter a rate between 0 and 100.' },
    ],
    ['any rate without tax', 2, { charge_tax: false, tax_percent: 'ten' }, {}],
    ['rate 0', 2, { tax_percent: '0' }, {}],
  ])('%s', (_name, step, change, problems) => {
    expect(checkStep(step, { ...filled, ...change })).toEqual(problems);
  });

  it('builds the request body', () => {
    expect(setupBody({ ...filled, fy_month: '04', tax_percent: '7.5', tax_name: ' ' })).toEqual({
      company: {
        name: 'Acme Traders Ltd',
        legal_name: '',
        tax_id: '',
        address: '',
        phone: '',
        email: '',
        base_currency: 'UGX',
        fiscal_year_start: '04-01',
      },
      owner: {
        first_name: 'Ada',
        last_name: 'Lovelace',
        email: 'Ada@Example.com ',
        password: 'long enough pass',
      },
      tax: { name: 'VAT', rate_bps: 750 },
    });
    const noTax = setupBody({ ...filled, charge_tax: false, token: 'T0K' });
    expect(noTax).not.toHaveProperty('tax');
    expect(noTax.token).toBe('T0K');
    expect(setupBody(filled).tax).toEqual({ name: 'VAT', rate_bps: 1800 });
  });

  it.each([
    ['company.name', 0],
    ['company.email', 0],
    ['owner.email', 1],
    ['token', 1],
    ['tax.rate_bps', 2],
    ['dir', 2],
  ])('a problem with %s belongs to step %d', (key, step) => {
    expect(stepForProblem(key)).toBe(step);
  });
});

describe('setup wizard', () => {
  async function openSetup(tokenRequired = false) {
    server.use(...baseHandlers({ setupNeeded: true, tokenRequired }));
    const user = userEvent.setup();
    const app = await renderApp({ path: '/auth/setup' });
    await screen.findByText('Step 1 of 4: Company');
    return { user, app };
  }

  it('walks the four steps and creates the company', async () => {
    let sent: unknown;
    const { user, app } = await openSetup(true);
    server.use(
      http.post(`${API}/setup`, async ({ request }) => {
        sent = await request.json();
        return HttpResponse.json({ data: { ok: true } });
      }),
    );
    const progress = screen.getByRole('list', { name: 'Setup progress' });
    expect(
      within(progress)
        .getAllByRole('listitem')
        .map((li) => li.getAttribute('title')),
    ).toEqual(['Company', 'Owner', 'Sales tax', 'Review']);
    expect(screen.getByLabelText('Company name')).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(screen.getByText('Enter the company name.')).toBeInTheDocument();
    await user.type(screen.getByLabelText('Company name'), 'Acme Traders Ltd');
    await user.type(screen.getByLabelText('Tax ID (TIN)'), 'TIN-1');
    await user.selectOptions(screen.getByLabelText('Financial year starts'), 'April');
    await user.click(screen.getByRole('button', { name: 'Continue' }));

    await screen.findByText('Step 2 of 4: Owner');
    expect(screen.getByLabelText('First name')).toHaveFocus();
    await user.type(screen.getByLabelText('First name'), 'Ada');
    await user.type(screen.getByLabelText('Last name'), 'Lovelace');
    await user.type(screen.getByLabelText('Email (you sign in with this)'), 'Ada@Example.com');
    await user.type(screen.getByLabelText('Password'), '123456789');
    await user.type(screen.getByLabelText('Repeat the password'), '123456789');
    await user.type(screen.getByLabelText('Setup token'), 'secret-token');
    await user.click(screen.getByRole('button', { name: 'Continue' }));
    expect(
      screen.getByText(
        'Use at least 10 characters. A few ordinary words together is a good password.',
      ),
    ).toBeInTheDocument();
    await user.type(screen.getByLabelText('Password'), '0');
    await user.type(screen.getByLabelText('Repeat the password'), '0');
    await user.click(screen.getByRole('button', { name: 'Show password' }));
    expect(screen.getByLabelText('Repeat the password')).toHaveAttribute('type', 'text');
    await user.click(screen.getByRole('button', { name: 'Continue' }));

    await screen.findByText('Step 3 of 4: Sales tax');
    await user.clear(screen.getByLabelText('Rate (%)'));
    await user.type(screen.getByLabelText('Rate (%)'), '7.5');
    await user.click(screen.getByRole('button', { name: 'Continue' }));

    await screen.findByText('Step 4 of 4: Review');
    expect(screen.getByText('Ada Lovelace <Ada@Example.com>')).toBeInTheDocument();
    expect(screen.getByText('VAT 7.5%')).toBeInTheDocument();
    expect(screen.getByText('April')).toBeInTheDocument();
    expect(screen.getByText('TIN-1')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Create my company' }));

    expect(await screen.findByRole('heading', { name: 'You are all set' })).toBeInTheDocument();
    expect(sent).toMatchObject({
      token: 'secret-token',
      company: {
        name: 'Acme Traders Ltd',
        tax_id: 'TIN-1',
        fiscal_year_start: '04-01',
        base_currency: 'UGX',
      },
      owner: { email: 'Ada@Example.com', password: '1234567890' },
      tax: { name: 'VAT', rate_bps: 750 },
    });
    expect(
      screen.getByText(
        (_, el) =>
          el?.tagName === 'P' &&
          el.textContent ===
            'Acme Traders Ltd is ready, with its chart of accounts and VAT at 7.5%. Sign in as ada@example.com with the password you just chose. You can add your accountant and clerks from the Users page.',
      ),
    ).toBeInTheDocument();
    server.use(...baseHandlers({ setupNeeded: false }));
    await user.click(screen.getByRole('button', { name: 'Go to sign in' }));
    await waitFor(() => expect(app.location()).toBe('/auth/login'));
  });

  it('brings a server problem back to its step and keeps the values', async () => {
    const { user } = await openSetup();
    server.use(
      http.post(`${API}/setup`, () =>
        HttpResponse.json(
          {
            error: {
              code: 'VALIDATION_ERROR',
              message: 'Check the owner',
              details: { 'owner.email': 'Email already used' },
            },
          },
          { status: 422 },
        ),
      ),
    );
    await user.type(screen.getByLabelText('Company name'), 'Acme');
    await user.keyboard('{Enter}');
    await user.type(await screen.findByLabelText('First name'), 'Ada');
    await user.type(screen.getByLabelText('Last name'), 'L');
    await user.type(screen.getByLabelText('Email (you sign in with this)'), 'ada@example.com');
    await user.type(screen.getByLabelText('Password'), 'long enough pass');
    await user.type(screen.getByLabelText('Repeat the password'), 'long enough pass');
    await user.keyboard('{Enter}');
    await user.click(await screen.findByLabelText('I charge sales tax (VAT)'));
    expect(screen.queryByLabelText('Rate (%)')).not.toBeInTheDocument();
    await user.keyboard('{Enter}');
    expect(await screen.findByText('Not charged')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Create my company' }));
    expect(await screen.findByText('Email already used')).toBeInTheDocument();
    expect(screen.getByText('Step 2 of 4: Owner')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('Check the owner');
    expect(screen.getByLabelText('Email (you sign in with this)')).toHaveValue('ada@example.com');
  });

  it('explains a server that cannot be reached when the wizard opens', async () => {
    server.use(
      http.get(`${API}/setup/status`, () => HttpResponse.error()),
      ...baseHandlers(),
    );
    await renderApp({ path: '/auth/setup' });
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Cannot reach the Corbellane server. Make sure it is running, then reload this screen.',
    );
  });

  it('sends a server that needs no setup back to sign-in', async () => {
    server.use(...baseHandlers({ setupNeeded: false }));
    const app = await renderApp({ path: '/auth/setup' });
    await waitFor(() => expect(app.location()).toBe('/auth/login'));
  });
});

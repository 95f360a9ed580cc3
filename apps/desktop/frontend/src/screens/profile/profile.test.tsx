import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { delay, http, HttpResponse } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import { routes } from './routes';
import { backupCodesText, remainingCodesText } from './TwoFactorCard';
import { passwordProblem } from './ProfileScreen';

useMockServer();

const USER = {
  first_name: 'Ada',
  last_name: 'Lovelace',
  email: 'ada@example.com',
  role: 'OWNER',
  job_title: 'Analyst',
  bio: '',
};

/** A server that keeps the user record, so a save followed by the refetch shows what it stored. */
function profileServer(
  start: Record<string, unknown> = USER,
  totp = { enabled: false, backup_codes_remaining: 0 },
) {
  let user = { ...start };
  const puts: Record<string, unknown>[] = [];
  server.use(
    http.get(`${API}/auth/me`, () => HttpResponse.json({ data: user })),
    http.put(`${API}/profile`, async ({ request }) => {
      const body = (await request.json()) as Record<string, unknown>;
      puts.push(body);
      const { password: _password, ...rest } = body;
      user = { ...user, ...rest };
      return HttpResponse.json({ data: user });
    }),
    http.get(`${API}/auth/totp/status`, () => HttpResponse.json({ data: totp })),
    ...baseHandlers(),
  );
  return { puts };
}

async function openProfile() {
  const user = userEvent.setup();
  const app = await renderApp({ path: '/app/profile', token: 'acc', registrations: routes });
  await screen.findByRole('heading', { name: 'Profile', level: 1 });
  await waitFor(() => expect(screen.getByLabelText('First name')).toHaveValue('Ada'));
  return { user, app };
}

describe('profile details', () => {
  it('saves each card with its own fields and shows what the server stored', async () => {
    const { puts } = profileServer();
    const { user } = await openProfile();
    expect(screen.getByText('ada@example.com', { selector: 'div' })).toBeInTheDocument();
    expect(screen.getByText('OWNER')).toBeInTheDocument();

    const first = screen.getByLabelText('First name');
    await user.clear(first);
    await user.type(first, 'Augusta');
    const personal = screen.getByRole('region', { name: 'Personal information' });
    await user.click(within(personal).getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(screen.getAllByText('Augusta Lovelace').length).toBeGreaterThan(0));
    expect(puts[0]).toEqual({
      first_name: 'Augusta',
      last_name: 'Lovelace',
      email: 'ada@example.com',
    });

    await user.type(screen.getByPlaceholderText('A short bio about yourself...'), 'Poet');
    const professional = screen.getByRole('region', { name: 'Professional information' });
    await user.click(within(professional).getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(puts).toHaveLength(2));
    expect(puts[1]).toEqual({ job_title: 'Analyst', bio: 'Poet' });
  });

  it('keeps what was typed when a save fails, and disables saving meanwhile', async () => {
    profileServer();
    server.use(
      http.put(`${API}/profile`, async () => {
        await delay(50);
        return HttpResponse.json({ error: { message: 'Email taken' } }, { status: 422 });
      }),
    );
    const { user } = await openProfile();
    const email = screen.getByLabelText('Email');
    await user.clear(email);
    await user.type(email, 'grace@example.com');
    const buttons = screen.getAllByRole('button', { name: 'Save changes' });
    await user.click(buttons[0]);
    await waitFor(() => expect(buttons[1]).toBeDisabled());
    await waitFor(() => expect(buttons[0]).toBeEnabled());
    expect(email).toHaveValue('grace@example.com');
    expect(screen.queryByText('Email taken')).not.toBeInTheDocument();
  });

  it('uploads a new avatar and stores its address; a failed upload keeps the old one', async () => {
    const { puts } = profileServer({ ...USER, avatar: 'http://files.test/old.png' });
    let fail = false;
    server.use(
      http.post(`${API}/uploads`, async () => {
        await delay(30);
        return fail
          ? HttpResponse.json({ error: { message: 'Too big' } }, { status: 413 })
          : HttpResponse.json({ data: { url: 'http://files.test/new.png' } }, { status: 201 });
      }),
    );
    const { user } = await openProfile();
    const chooser = screen.getByTestId('avatar-file') as HTMLInputElement;
    const image = new File(['png'], 'me.png', { type: 'image/png' });

    await user.upload(chooser, image);
    expect(screen.getByRole('button', { name: 'Upload new' })).toBeDisabled();
    await waitFor(() => expect(puts).toEqual([{ avatar: 'http://files.test/new.png' }]));
    await waitFor(() =>
      expect(document.querySelector('img[src="http://files.test/new.png"]')).not.toBeNull(),
    );
    expect(chooser.value).toBe('');

    fail = true;
    await user.upload(chooser, image);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Upload new' })).toBeEnabled());
    expect(puts).toHaveLength(1);
    expect(chooser.value).toBe('');
    expect(document.querySelector('img[src="http://files.test/new.png"]')).not.toBeNull();
  });
});

describe('password change', () => {
  it.each<[string, string, string | null]>([
    ['1234567', '1234567', 'Password must be at least 8 characters'],
    ['12345678', '12345679', 'Passwords do not match'],
    ['aaaaaaaa', 'aaaaaaaa', null], // weak, but only advice
  ])('%j and %j', (password, repeated, problem) => {
    expect(passwordProblem(password, repeated)).toBe(problem);
  });

  it('refuses a short password without sending, then sends a matching one and clears both', async () => {
    const { puts } = profileServer();
    const { user } = await openProfile();
    const update = screen.getByRole('button', { name: 'Update password' });
    await user.type(screen.getByLabelText('New password'), 'Lovelac');
    await user.type(screen.getByLabelText('Confirm password'), 'Lovelac');
    await user.click(update);
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Password must be at least 8 characters',
    );
    expect(puts).toHaveLength(0);

    await user.type(screen.getByLabelText('New password'), 'e1');
    expect(screen.getByText('Very weak')).toBeInTheDocument(); // personal word, capped
    await user.type(screen.getByLabelText('Confirm password'), 'e2');
    await user.click(update);
    expect(await screen.findByRole('alert')).toHaveTextContent('Passwords do not match');

    await user.clear(screen.getByLabelText('Confirm password'));
    await user.type(screen.getByLabelText('Confirm password'), 'Lovelace1');
    await user.click(update);
    await waitFor(() => expect(puts).toEqual([{ password: 'Lovelace1' }]));
    await waitFor(() => expect(screen.getByLabelText('New password')).toHaveValue(''));
    expect(screen.getByLabelText('Confirm password')).toHaveValue('');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('draws the meter with the level, the bars and the rules', async () => {
    profileServer();
    const { user } = await openProfile();
    expect(document.getElementById('password-strength')).toBeNull();
    await user.type(screen.getByLabelText('New password'), 'aaaaaaaaaaaa');
    const meter = document.getElementById('password-strength') as HTMLElement;
    expect(within(meter).getByText('Very weak')).toHaveAttribute('aria-live', 'polite');
    const filled = within(meter)
      .getAllByTestId('strength-bar')
      .map((b) => b.getAttribute('data-filled'));
    expect(filled).toEqual(['true', 'false', 'false', 'false', 'false']);
    const rules = within(meter)
      .getAllByRole('listitem')
      .map((li) => li.textContent);
    expect(rules).toEqual([
      'At least 8 characters: met',
      'At most 72 characters: met',
      'Letters and something else: a number, a symbol or a space: not met yet',
      'Not a password everyone tries first: met',
      'Nothing from your name or email: met',
    ]);
  });
});

describe('two-factor card', () => {
  it('texts', () => {
    expect(remainingCodesText(1)).toBe('1 backup code left');
    expect(remainingCodesText(0)).toBe('0 backup codes left');
    expect(backupCodesText(['a1', 'b2'])).toBe('a1\nb2\n');
  });

  it('sets up, verifies with six digits and shows the codes until they are saved', async () => {
    let status = { enabled: false, backup_codes_remaining: 0 };
    let enableBody: unknown;
    profileServer();
    server.use(
      http.get(`${API}/auth/totp/status`, () => HttpResponse.json({ data: status })),
      http.post(`${API}/auth/totp/setup`, () =>
        HttpResponse.json({
          data: { secret: 'JBSWY3DPEHPK3PXP', qr_code: 'data:image/png;base64,AA' },
        }),
      ),
      http.post(`${API}/auth/totp/enable`, async ({ request }) => {
        enableBody = await request.json();
        status = { enabled: true, backup_codes_remaining: 10 };
        return HttpResponse.json({ data: { backup_codes: ['aaaa-1111', 'bbbb-2222'] } });
      }),
    );
    const { user } = await openProfile();
    const card = screen.getByRole('region', { name: 'Two-factor authentication' });
    await within(card).findByText('Off - your password alone signs you in.');
    await user.click(within(card).getByRole('button', { name: 'Turn on two-factor' }));

    expect(await within(card).findByAltText('Two-factor setup QR code')).toHaveAttribute(
      'src',
      'data:image/png;base64,AA',
    );
    expect(within(card).getByText('JBSWY3DPEHPK3PXP')).toBeInTheDocument();
    const code = within(card).getByPlaceholderText('000000');
    const verify = within(card).getByRole('button', { name: 'Verify and turn on' });
    await user.type(code, '12345');
    expect(verify).toBeDisabled();
    fireEvent.change(code, { target: { value: '1234567' } });
    expect(verify).toBeDisabled();
    fireEvent.change(code, { target: { value: ' 123456 ' } });
    expect(verify).toBeEnabled();
    await user.click(verify);

    await within(card).findByText('Save your backup codes');
    expect(enableBody).toEqual({ secret: 'JBSWY3DPEHPK3PXP', code: '123456' });
    expect(within(card).getByText('aaaa-1111')).toBeInTheDocument();
    const saved = within(card).getByRole('button', { name: 'I have saved them' });
    expect(saved).toBeDisabled();
    expect(saved).toHaveAttribute('title', 'Copy or download them first');

    // No clipboard here: Copy changes nothing, Download still lets the user go on.
    vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new Error('denied'));
    await user.click(within(card).getByRole('button', { name: 'Copy' }));
    expect(saved).toBeDisabled();
    URL.createObjectURL = vi.fn(() => 'blob:codes');
    URL.revokeObjectURL = vi.fn();
    await user.click(within(card).getByRole('button', { name: 'Download' }));
    await waitFor(() => expect(saved).toBeEnabled());
    await user.click(saved);

    await within(card).findByText('10 backup codes left');
    expect(
      within(card).getByText('On - a code from your authenticator app is required to sign in.'),
    ).toBeInTheDocument();
    expect(within(card).queryByText('aaaa-1111')).not.toBeInTheDocument();
  });

  it('copies the codes joined by line breaks', async () => {
    profileServer(USER, { enabled: true, backup_codes_remaining: 1 });
    server.use(
      http.post(`${API}/auth/totp/backup-codes`, () =>
        HttpResponse.json({ data: { backup_codes: ['c1', 'c2', 'c3'] } }),
      ),
    );
    const { user } = await openProfile();
    const card = screen.getByRole('region', { name: 'Two-factor authentication' });
    await within(card).findByText('1 backup code left');
    await user.click(within(card).getByRole('button', { name: 'Generate new codes' }));
    await user.click(await within(card).findByRole('button', { name: 'Copy' }));
    expect(await navigator.clipboard.readText()).toBe('c1\nc2\nc3');
    expect(within(card).getByRole('button', { name: 'I have saved them' })).toBeEnabled();
  });

  it('turns off with the password and shows the server’s refusal on the problem line', async () => {
    let body: unknown;
    let refuse = true;
    profileServer(USER, { enabled: true, backup_codes_remaining: 4 });
    server.use(
      http.post(`${API}/auth/totp/disable`, async ({ request }) => {
        body = await request.json();
        return refuse
          ? HttpResponse.json({ error: { message: 'Wrong password' } }, { status: 422 })
          : HttpResponse.json({ data: { enabled: false } });
      }),
    );
    const { user } = await openProfile();
    const card = screen.getByRole('region', { name: 'Two-factor authentication' });
    await user.click(
      await within(card).findByRole('button', { name: 'Turn off two-factor authentication' }),
    );
    const off = within(card).getByRole('button', { name: 'Turn off two-factor' });
    expect(off).toBeDisabled();
    await user.type(within(card).getByPlaceholderText('Confirm your password'), 'nope');
    await user.click(off);
    expect(await within(card).findByRole('alert')).toHaveTextContent('Wrong password');
    expect(body).toEqual({ password: 'nope' });

    refuse = false;
    await user.click(off);
    await waitFor(() =>
      expect(within(card).queryByPlaceholderText('Confirm your password')).not.toBeInTheDocument(),
    );
    expect(within(card).queryByRole('alert')).not.toBeInTheDocument();
  });

  it('shows "Something went wrong" for a failure without a message', async () => {
    profileServer();
    server.use(http.post(`${API}/auth/totp/setup`, () => HttpResponse.error()));
    const { user } = await openProfile();
    const card = screen.getByRole('region', { name: 'Two-factor authentication' });
    await user.click(await within(card).findByRole('button', { name: 'Turn on two-factor' }));
    expect(await within(card).findByRole('alert')).toHaveTextContent('Something went wrong');
  });
});

describe('deleting the account', () => {
  it('asks, deletes and signs out; a refusal keeps the user signed in', async () => {
    profileServer();
    let refuse = true;
    server.use(
      http.delete(`${API}/profile`, () =>
        refuse
          ? HttpResponse.json({ error: { message: 'Only owner' } }, { status: 409 })
          : HttpResponse.json({ data: { deleted: true } }),
      ),
    );
    const { user, app } = await openProfile();
    const card = screen.getByRole('region', { name: 'Delete account' });
    await user.click(within(card).getByRole('button', { name: 'Delete account' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog).toHaveTextContent(
      'Permanently remove your account and all associated data. This action cannot be undone.',
    );
    await user.click(within(dialog).getByRole('button', { name: 'Delete account' }));
    await waitFor(() =>
      expect(within(card).getByRole('button', { name: 'Delete account' })).toBeEnabled(),
    );
    expect(app.location()).toBe('/app/profile');
    expect(localStorage.getItem('access_token')).toBe('acc');

    refuse = false;
    await user.click(within(card).getByRole('button', { name: 'Delete account' }));
    await user.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', {
        name: 'Delete account',
      }),
    );
    await waitFor(() => expect(app.location()).toBe('/auth/login'));
    expect(localStorage.getItem('access_token')).toBeNull();
  });
});

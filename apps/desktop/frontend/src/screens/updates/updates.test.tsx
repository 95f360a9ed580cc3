import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderApp } from '../../test/renderApp';
import { baseHandlers, server, useMockServer } from '../../test/server';
import { routes } from './routes';
import { NOT_CONFIGURED_TEXT } from './UpdatesPanel';

useMockServer();

type Host = Record<string, (...args: unknown[]) => Promise<unknown>>;

/** The panel loaded afresh with a host bridge in the page, as in the desktop window. */
async function renderWithHost(host: Host) {
  window.go = { main: { App: host } };
  vi.resetModules();
  const { UpdatesPanel } = await import('./UpdatesPanel');
  return render(<UpdatesPanel />);
}

afterEach(() => {
  delete window.go;
});

describe('software updates panel', () => {
  it('is empty in a plain browser', async () => {
    server.use(...baseHandlers());
    await renderApp({ path: '/app/updates', token: 'acc', registrations: routes });
    const page = await screen.findByTestId('updates-screen');
    expect(page).toBeEmptyDOMElement();
  });

  it.each<[string, Host, string, string | null]>([
    [
      'has no update settings',
      {
        UpdatesConfigured: async () => false,
        GetAppVersion: async () => '1.0.0',
      },
      NOT_CONFIGURED_TEXT,
      'You have version 1.0.0.',
    ],
    [
      'cannot answer whether it has them',
      {
        UpdatesConfigured: async () => {
          throw new Error('updates are not set up for this installation');
        },
        GetAppVersion: async () => '1.0.0',
      },
      'updates are not set up for this installation',
      null,
    ],
  ])(
    'explains why nothing can be checked when the installation %s',
    async (_w, host, text, version) => {
      await renderWithHost(host);
      expect(await screen.findByRole('status')).toHaveTextContent(text);
      if (version) expect(screen.getByText(version)).toBeInTheDocument();
      expect(screen.queryByRole('button', { name: 'Check for updates' })).not.toBeInTheDocument();
    },
  );

  it('checks, offers the newer version and installs it; a failure makes the buttons usable again', async () => {
    let release!: (v: unknown) => void;
    const host = {
      UpdatesConfigured: vi.fn(async () => true),
      GetAppVersion: vi.fn(async () => '1.0.0'),
      CheckForUpdate: vi.fn(
        () =>
          new Promise((resolve) => {
            release = resolve;
          }),
      ),
      InstallUpdate: vi.fn(async () => {
        throw new Error('installer signature does not match');
      }),
    };
    const user = userEvent.setup();
    await renderWithHost(host);
    expect(await screen.findByText('You have version 1.0.0.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(screen.getByRole('button', { name: 'Checking…' })).toBeDisabled();
    release({
      available: true,
      current: '1.0.0',
      latest: '1.2.0',
      notes: 'Faster sync\nNew reports',
      released: '2025-03-01',
      size: 1000,
    });
    expect(await screen.findByText('1.2.0')).toHaveProperty('tagName', 'STRONG');
    expect(screen.getByText(/Faster sync/)).toHaveTextContent('Faster sync New reports');
    expect(
      screen.getByText(
        'Corbellane will close while it installs, and your books are not changed. Sync any queued work first if you can.',
      ),
    ).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Download and install' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'installer signature does not match',
    );
    expect(screen.getByRole('button', { name: 'Download and install' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeEnabled();
  });

  it('says when the version is current, and clears the result when a check fails', async () => {
    const host = {
      UpdatesConfigured: vi.fn(async () => true),
      GetAppVersion: vi.fn(async () => '1.0.0'),
      CheckForUpdate: vi
        .fn()
        .mockResolvedValueOnce({ available: false, current: '1.0.0', latest: '1.0.0' })
        .mockRejectedValueOnce(new Error('update feed signature is not valid')),
    };
    const user = userEvent.setup();
    await renderWithHost(host as unknown as Host);
    await user.click(await screen.findByRole('button', { name: 'Check for updates' }));
    expect(await screen.findByText('You are up to date (latest is 1.0.0).')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'update feed signature is not valid',
    );
    expect(screen.queryByText(/You are up to date/)).not.toBeInTheDocument();
  });
});

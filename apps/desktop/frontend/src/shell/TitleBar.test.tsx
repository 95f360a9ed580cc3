import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({
  platform: 'windows',
  calls: [] as string[],
}));

vi.mock('../lib/bridge', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../lib/bridge')>();
  return {
    ...actual,
    getPlatform: async () => host.platform,
    getSyncTables: async () => ['accounts'],
    minimise: async () => void host.calls.push('minimise'),
    toggleMaximise: async () => void host.calls.push('toggleMaximise'),
    closeWindow: async () => void host.calls.push('closeWindow'),
  };
});

const { TitleBar } = await import('./TitleBar');
const { createQueryClient } = await import('../lib/queryClient');

beforeEach(() => {
  host.calls = [];
});

describe('title bar', () => {
  it.each(['windows', 'linux', 'darwin'])(
    'on %s the window buttons reach the host',
    async (platform) => {
      host.platform = platform;
      const user = userEvent.setup();
      render(<TitleBar />);
      const bar = screen.getByTestId('title-bar');
      expect(bar).toHaveClass('window-drag');
      expect(bar).toHaveTextContent('corbellane-app');
      if (platform === 'darwin') {
        await waitFor(() =>
          expect(screen.getAllByRole('button', { name: 'Close' })[0]).toHaveClass('rounded-full'),
        );
      }
      const labels = screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'));
      const windowButtons = labels.filter(
        (l) => l === 'Close' || l === 'Minimise' || l === 'Maximise',
      );
      expect(windowButtons).toEqual(
        platform === 'darwin'
          ? ['Close', 'Minimise', 'Maximise']
          : ['Minimise', 'Maximise', 'Close'],
      );
      await user.click(screen.getByRole('button', { name: 'Minimise' }));
      await user.click(screen.getByRole('button', { name: 'Maximise' }));
      await user.click(screen.getByRole('button', { name: 'Close' }));
      expect(host.calls).toEqual(['minimise', 'toggleMaximise', 'closeWindow']);
    },
  );

  it('opens the pending changes drawer from the sync indicator', async () => {
    host.platform = 'windows';
    const user = userEvent.setup();
    // The drawer lists the queued documents from the shared query cache.
    render(
      <QueryClientProvider client={createQueryClient()}>
        <TitleBar />
      </QueryClientProvider>,
    );
    await user.click(screen.getByRole('button', { name: /Not synced yet/ }));
    expect(
      await screen.findByRole('heading', { name: 'Pending changes' }, { timeout: 5000 }),
    ).toBeInTheDocument();
  });

  it('signed out shows the connection dot but no sync alarm', async () => {
    host.platform = 'linux';
    render(<TitleBar signedIn={false} />);
    await waitFor(() => expect(screen.getAllByRole('button').length).toBeGreaterThan(0));
    expect(screen.queryByRole('button', { name: /Not synced yet|Sign in again/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Close' })).toBeInTheDocument();
  });
});

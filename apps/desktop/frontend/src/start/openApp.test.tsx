import { act, screen } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { baseHandlers, server, useMockServer } from '../test/server';

// No screens: every signed-in route shows its "coming soon" panel.
vi.mock('../router/routeTable', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../router/routeTable')>()),
  discoverRegistrations: () => [],
}));

const { applicationElement } = await import('./openApp');

useMockServer();

describe('opening the application after a sign-in', () => {
  it('is ready to draw its first route when handed over, at the new address', async () => {
    server.use(...baseHandlers());
    localStorage.setItem('access_token', 'acc');
    history.replaceState(null, '', '#/auth/login');
    const element = await applicationElement({
      signedIn: true,
      user: { first_name: 'Grace' },
      holdUntilReady: true,
      address: '#/app',
    });
    expect(location.hash).toBe('#/app');
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    act(() => root.render(element));
    // Drawn in the same commit: nothing blank between the sign-in page and the application.
    expect(screen.getByTestId('title-bar')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Dashboard' })).toBeInTheDocument();
    act(() => root.unmount());
  });
});

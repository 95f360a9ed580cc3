import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { renderApp } from '../../test/renderApp';
import { baseHandlers, server, useMockServer } from '../../test/server';
import { routes } from './routes';

useMockServer();

describe('settings screen', () => {
  it('shows the four cards and switches the colour mode', async () => {
    server.use(...baseHandlers());
    const user = userEvent.setup();
    await renderApp({ path: '/app/settings', token: 'acc', registrations: routes });
    expect(await screen.findByText('Configure your desktop app')).toBeInTheDocument();
    const sync = screen.getByRole('region', { name: 'Sync & Offline' });
    expect(within(sync).getByRole('switch')).toHaveAttribute('title', 'Switch to offline mode');
    expect(screen.getByRole('region', { name: 'Quick access menu' })).toBeInTheDocument();

    const appearance = screen.getByRole('region', { name: 'Appearance' });
    expect(within(appearance).getByText('Choose your preferred theme')).toBeInTheDocument();
    await user.click(within(appearance).getByRole('button', { name: 'Dark' }));
    expect(document.documentElement).toHaveClass('dark');
    expect(localStorage.getItem('velk-theme')).toBe('dark');
    await user.click(within(appearance).getByRole('button', { name: 'Light' }));
    expect(document.documentElement).not.toHaveClass('dark');

    const shortcuts = screen.getByRole('region', { name: 'Keyboard Shortcuts' });
    expect(
      within(shortcuts).getByText('Global shortcuts available everywhere in the app.'),
    ).toBeVisible();
    const rows = within(shortcuts)
      .getAllByRole('term')
      .map((dt) => `${dt.textContent} ${dt.nextElementSibling?.textContent}`);
    expect(rows).toEqual(['Command palette Ctrl+K', 'Settings Ctrl+,', 'Logout Ctrl+L']);
  });
});

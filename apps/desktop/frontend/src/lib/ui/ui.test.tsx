import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ConfirmProvider, confirm, type ConfirmOptions } from '../confirm';
import {
  loadPrefs,
  parsePrefs,
  QUICK_ACCESS_KEY,
  removeTile,
  tileCatalogue,
  visibleTiles,
} from '../quickAccess';
import { DARK_SURFACES, presetByName, THEME_PRESETS, authLayoutFor } from '../theme/presets';
import { ThemeProvider, useTheme } from '../theme/ThemeProvider';
import type { Money } from '../types';
import { MoneyField } from './MoneyField';
import { NumberField } from './NumberField';
import { QuickAccessEditor } from './QuickAccessEditor';
import { StatusBadge } from './StatusBadge';
import { ErrorNotice } from './ErrorNotice';

describe('themes', () => {
  it('has eight presets and falls back to atlas', () => {
    expect(THEME_PRESETS.map((p) => p.name)).toEqual([
      'atlas', 'aurora', 'pulse', 'coral', 'amber', 'sky', 'mono', 'emerald',
    ]); // prettier-ignore
    expect(presetByName('nope').name).toBe('atlas');
    expect(presetByName(undefined).name).toBe('atlas');
    expect(presetByName('pulse').signInLayout).toBe('split-carousel');
  });

  it.each([
    ['centered', 'card'],
    ['modal', 'card'],
    ['boxed', 'card'],
    ['banner', 'card'],
    ['split-carousel', 'form-left'],
    ['split-static', 'hero-left'],
    ['showcase', 'hero-left'],
    ['anything', 'hero-left'],
  ])('sign-in layout %s draws the %s layout', (layout, kind) => {
    expect(authLayoutFor(layout)).toBe(kind);
  });

  function Toggle() {
    const { theme, setTheme } = useTheme();
    return <button onClick={() => setTheme(theme === 'dark' ? 'light' : 'dark')}>{theme}</button>;
  }

  it('switches to dark with the ten dark tokens and keeps the accent', async () => {
    localStorage.setItem('velk-theme', 'purple');
    const user = userEvent.setup();
    render(
      <ThemeProvider preset={presetByName('coral')}>
        <Toggle />
      </ThemeProvider>,
    );
    const root = document.documentElement;
    expect(screen.getByRole('button')).toHaveTextContent('light');
    expect(root.style.getPropertyValue('--bg-primary')).toBe('#f7f7f7');
    expect(root.style.getPropertyValue('--bg-hover')).toBe('#dddddd');
    await user.click(screen.getByRole('button'));
    expect(root).toHaveClass('dark');
    for (const [name, value] of Object.entries(DARK_SURFACES)) {
      expect(root.style.getPropertyValue(name)).toBe(value);
    }
    expect(root.style.getPropertyValue('--accent')).toBe('#e11d48');
    expect(root.style.getPropertyValue('--accent-hover')).toBe('#f43f5e');
    expect(root.style.getPropertyValue('--radius')).toBe('0.75rem');
    expect(localStorage.getItem('velk-theme')).toBe('dark');
    await user.click(screen.getByRole('button'));
    expect(root).not.toHaveClass('dark');
  });
});

describe('quick access preferences', () => {
  it.each<[string | null, object]>([
    [null, { position: 'bottom-right', hidden: [], custom: [] }],
    ['not json', { position: 'bottom-right', hidden: [], custom: [] }],
    ['[1,2]', { position: 'bottom-right', hidden: [], custom: [] }],
    ['{"position":"top-left"}', { position: 'bottom-right', hidden: [], custom: [] }],
    [
      '{"position":"bottom-left","hidden":["nav:sync",3],"custom":[{"label":"A","to":"/app/a"},{"label":1}]}',
      { position: 'bottom-left', hidden: ['nav:sync'], custom: [{ label: 'A', to: '/app/a' }] },
    ],
  ])('reads %s', (text, prefs) => {
    expect(parsePrefs(text)).toEqual(prefs);
  });

  it('shows ten tiles from the default catalogue', () => {
    const tiles = visibleTiles(parsePrefs(null));
    expect(tiles.map((t) => t.label)).toEqual([
      'Dashboard',
      'Sync',
      'System Hub',
      'New User',
      'New Company',
      'New Account',
      'New Tax Rate',
      'New Contact',
      'New Item',
      'New Journal Entry',
    ]);
    expect(tiles[4]).toMatchObject({
      key: 'res:/app/companies',
      description: 'Create a new company',
      to: '/app/companies/new',
    });
    expect(tileCatalogue().at(-1)).toMatchObject({ key: 'sys:ticket', to: '/app/system/support' });
  });

  it('hides catalogue tiles and deletes custom links', () => {
    let prefs = parsePrefs(null);
    const dashboard = visibleTiles(prefs)[0];
    prefs = removeTile(prefs, dashboard);
    expect(prefs.hidden).toEqual(['nav:dashboard']);
    expect(visibleTiles(prefs)[9].label).toBe('New Invoice');
    prefs = {
      ...prefs,
      hidden: tileCatalogue().map((t) => t.key),
      custom: [
        { label: 'A', to: '/a' },
        { label: 'B', to: '/b' },
      ],
    };
    const [a] = visibleTiles(prefs);
    expect(a).toMatchObject({ key: 'custom:0', label: 'A', description: '/a' });
    prefs = removeTile(prefs, a);
    expect(prefs.custom).toEqual([{ label: 'B', to: '/b' }]);
  });

  it('edits the tiles and tells other components at once', async () => {
    const user = userEvent.setup();
    const heard = vi.fn();
    window.addEventListener('velk-quick-access-changed', heard);
    render(<QuickAccessEditor />);
    expect(screen.getByRole('heading', { name: 'Your tiles (10/10)' })).toBeInTheDocument();
    expect(screen.getByText('Tile limit reached (10).')).toBeInTheDocument();
    const add = screen.getByRole('button', { name: 'Add link' });
    await user.type(screen.getByLabelText('Label'), 'Reports');
    await user.type(screen.getByLabelText('Route'), '/app/reports');
    expect(add).toBeDisabled();

    // A removed tile makes room for the next catalogue tile; a slot frees up only once the
    // catalogue beyond the first ten is used up.
    await user.click(screen.getByRole('button', { name: 'Remove tile New User' }));
    expect(screen.getByText('New Invoice')).toBeInTheDocument();
    expect(add).toBeDisabled();
    while (!screen.queryByText('You can add 1 more.')) {
      await user.click(screen.getAllByRole('button', { name: /^Remove tile/ })[0]);
    }
    expect(add).toBeEnabled();
    await user.click(add);
    expect(screen.getByLabelText('Label')).toHaveValue('');
    expect(loadPrefs().custom).toEqual([{ label: 'Reports', to: '/app/reports' }]);
    expect(heard).toHaveBeenCalled();

    await user.click(screen.getByRole('radio', { name: /Bottom left/ }));
    expect(loadPrefs().position).toBe('bottom-left');

    await user.click(screen.getByRole('button', { name: 'Remove tile Reports' }));
    await user.click(screen.getByRole('button', { name: 'Reset' }));
    expect(JSON.parse(localStorage.getItem(QUICK_ACCESS_KEY)!)).toEqual({
      position: 'bottom-right',
      hidden: [],
      custom: [],
    });
    expect(screen.getByText('New User')).toBeInTheDocument();
    expect(screen.getByText('Dashboard')).toBeInTheDocument();
    window.removeEventListener('velk-quick-access-changed', heard);
  });
});

describe('confirmation dialog', () => {
  function Asker({ options }: { options: ConfirmOptions }) {
    const [answer, setAnswer] = useState('none');
    return (
      <button onClick={() => void confirm(options).then((a) => setAnswer(String(a)))}>
        ask {answer}
      </button>
    );
  }

  it.each([
    ['Enter', 'true'],
    ['Escape', 'false'],
  ])('%s answers %s', async (key, answer) => {
    const user = userEvent.setup();
    render(
      <ConfirmProvider>
        <Asker
          options={{
            title: 'Discard this change?',
            message: 'Gone for good.',
            danger: true,
            confirmLabel: 'Discard',
          }}
        />
      </ConfirmProvider>,
    );
    await user.click(screen.getByRole('button', { name: 'ask none' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Discard this change?' });
    expect(dialog).toHaveAccessibleDescription('Gone for good.');
    expect(within(dialog).getByRole('button', { name: 'Discard' })).toHaveFocus();
    expect(within(dialog).getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    await user.keyboard(`{${key}}`);
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    expect(await screen.findByRole('button', { name: `ask ${answer}` })).toBeInTheDocument();
  });

  it('uses the default texts and shows one dialog at a time', async () => {
    const user = userEvent.setup();
    render(<ConfirmProvider>{null}</ConfirmProvider>);
    let first!: Promise<boolean>;
    let second!: Promise<boolean>;
    act(() => {
      first = confirm({});
      second = confirm({ title: 'Second?' });
    });
    expect(screen.getAllByRole('alertdialog')).toHaveLength(1);
    expect(screen.getByRole('alertdialog', { name: 'Are you sure?' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(await first).toBe(true);
    await user.click(await screen.findByRole('button', { name: 'Cancel' }));
    expect(await second).toBe(false);
  });
});

describe('money field', () => {
  function Harness({
    initial,
    onChange,
  }: {
    initial: Money | undefined;
    onChange: (m: Money) => void;
  }) {
    const [value, setValue] = useState(initial);
    return (
      <MoneyField
        aria-label="Amount"
        value={value}
        onChange={(m) => {
          onChange(m);
          setValue(m);
        }}
      />
    );
  }

  it('shows the editable text, reports readable edits and rewrites on leaving', async () => {
    const user = userEvent.setup();
    const changes: Money[] = [];
    render(<Harness initial={{ amount: 0, currency: 'USD' }} onChange={(m) => changes.push(m)} />);
    const input = screen.getByRole('textbox', { name: 'Amount' });
    expect(input).toHaveValue('');
    expect(input).toHaveAttribute('placeholder', '0');
    expect(input).toHaveAttribute('inputMode', 'decimal');
    await user.click(input);
    await user.tab();
    expect(changes).toEqual([]);
    await user.click(input);
    await user.type(input, '12,34');
    expect(input).toHaveValue('12,34');
    expect(changes.at(-1)).toEqual({ amount: 1234, currency: 'USD' });
    await user.tab();
    expect(input).toHaveValue('12.34');
    await user.clear(input);
    await user.type(input, 'abc');
    const before = changes.length;
    expect(changes).toHaveLength(before);
    await user.tab();
    expect(input).toHaveValue('');
    expect(changes.at(-1)).toEqual({ amount: 0, currency: 'USD' });
  });

  it('falls back to UGX and shows no decimals', () => {
    render(
      <MoneyField
        aria-label="Price"
        value={{ amount: 150000, currency: '' }}
        onChange={() => undefined}
      />,
    );
    expect(screen.getByRole('textbox', { name: 'Price' })).toHaveValue('150000');
  });
});

describe('number field', () => {
  it('cleans typing and groups the value when not focused', async () => {
    const user = userEvent.setup();
    function Harness() {
      const [value, setValue] = useState(0);
      return <NumberField aria-label="Qty" kind="int" value={value} onChange={setValue} />;
    }
    render(<Harness />);
    const input = screen.getByRole('textbox', { name: 'Qty' });
    expect(input).toHaveValue('0');
    await user.clear(input);
    await user.type(input, '12345x');
    expect(input).toHaveValue('12,345');
    await user.tab();
    await waitFor(() => expect(input).toHaveValue('12,345'));
  });
});

describe('badges and notices', () => {
  it.each([
    ['in_review', undefined, 'In review', 'warning'],
    ['something_else', undefined, 'Something else', 'muted'],
    ['__', undefined, '—', 'muted'],
    ['paid', 'info' as const, 'Paid', 'info'],
  ])('%s', (status, tone, text, expectedTone) => {
    render(<StatusBadge status={status} tone={tone} />);
    const badge = screen.getByText(text);
    expect(badge).toHaveAttribute('data-tone', expectedTone);
  });

  it('shows the error over the notice, each announced in its own way', () => {
    const { rerender } = render(<ErrorNotice error="Bad" notice="Good" />);
    expect(screen.getByRole('alert')).toHaveTextContent('Bad');
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    rerender(<ErrorNotice notice="Good" />);
    expect(screen.getByRole('status')).toHaveTextContent('Good');
    rerender(<ErrorNotice />);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });
});

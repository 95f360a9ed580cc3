import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { delay, http, HttpResponse } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import {
  backupDate,
  formFrom,
  rowQuestion,
  settingsBody,
  lastBackupFresh,
  readOverview,
  scheduleChoices,
  scheduleLabel,
  scheduleWarning,
  sizeText,
  type BackupOverview,
} from './backupLogic';
import { routes } from './routes';

useMockServer();

const HOUR = 3_600_000;
const NOW = Date.parse('2025-03-31T12:00:00Z');
const hoursAgo = (h: number, now = Date.now()) => new Date(now - h * HOUR).toISOString();

function overview(over: Partial<BackupOverview> = {}, now = Date.now()): BackupOverview {
  return {
    supported: true,
    reason: '',
    dir: '/srv/books/backups',
    database_file: '/srv/books/books.db',
    restore_staged: false,
    settings: {
      enabled: true,
      dir: '',
      every_hours: 24,
      keep: 14,
      last_status: 'ok',
      last_attempt_at: hoursAgo(2, now),
      last_error: '',
    },
    backups: [
      { name: 'books-2.db', created_at: hoursAgo(2, now), kind: 'manual', size: 2_500_000 },
      { name: 'books-1.db', created_at: hoursAgo(30, now), kind: 'scheduled', size: 900_000 },
    ],
    ...over,
  };
}

describe('backup rules', () => {
  it.each<[number, string]>([
    [0, '0 KB'],
    [1536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_347_738, '5.1 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('names schedules, and offers a value outside the list as its own entry', () => {
    expect(scheduleLabel(24)).toBe('Every day');
    expect(scheduleLabel(36)).toBe('Every 36 hours');
    expect(scheduleChoices(36).map((c) => c.label)).toEqual([
      'Every hour',
      'Every 6 hours',
      'Every 12 hours',
      'Every day',
      'Every 2 days',
      'Every week',
      'Every 36 hours',
    ]);
    expect(scheduleChoices(168)).toHaveLength(6);
  });

  it.each<[string, Partial<BackupOverview>, string | null]>([
    ['a fresh backup', {}, null],
    [
      'a newest backup 73 hours old',
      { backups: [{ name: 'b', created_at: hoursAgo(73, NOW), kind: 'manual', size: 1 }] },
      'No backup has been taken in the last 3 days. Check that Corbellane is left running at the scheduled time, or back up now.',
    ],
    [
      'no backup while switched off',
      { backups: [], settings: { ...overview({}, NOW).settings, enabled: false } },
      null,
    ],
  ])('%s', (_, over, warning) => {
    expect(scheduleWarning(overview(over, NOW), NOW)).toBe(warning);
  });

  it('reports a failed scheduled backup before anything else', () => {
    const o = overview({}, NOW);
    o.settings = { ...o.settings, last_status: 'failed', last_error: 'disk full' };
    expect(scheduleWarning(o, NOW)).toBe(
      `The last scheduled backup failed (${backupDate(o.settings.last_attempt_at)}): disk full`,
    );
  });

  it('counts a backup at most 72 hours old as fresh', () => {
    const at = (h: number) => [
      { name: 'b', created_at: hoursAgo(h, NOW), kind: 'manual', size: 1 },
    ];
    expect(lastBackupFresh(at(72), NOW)).toBe(true);
    expect(lastBackupFresh(at(72.01), NOW)).toBe(false);
    expect(lastBackupFresh([], NOW)).toBe(false);
    expect(backupDate(null)).toBe('never');
  });

  it('reads a malformed overview without breaking', () => {
    expect(readOverview(null)).toBeNull();
    const read = readOverview({ supported: true, backups: [null, { name: 7 }, { name: 'x' }] });
    expect(read?.backups).toEqual([{ name: 'x', created_at: '', kind: '', size: 0 }]);
    expect(read?.settings.every_hours).toBe(24);
  });
});

interface Calls {
  puts: unknown[];
  restored: string[];
  deleted: string[];
  cancelled: number;
}

function backupServer(
  start: BackupOverview,
  permissions = ['backups.view', 'backups.create', 'backups.edit', 'backups.delete'],
) {
  let state = start;
  const calls: Calls = { puts: [], restored: [], deleted: [], cancelled: 0 };
  server.use(
    http.get(`${API}/local-backups`, () => HttpResponse.json({ data: state })),
    http.post(`${API}/local-backups`, async () => {
      await delay(30);
      const made = {
        name: 'books-3.db',
        created_at: new Date().toISOString(),
        kind: 'manual',
        size: 10,
      };
      state = { ...state, backups: [made, ...state.backups] };
      return HttpResponse.json({ data: made }, { status: 201 });
    }),
    http.put(`${API}/local-backups/settings`, async ({ request }) => {
      const body = (await request.json()) as BackupOverview['settings'];
      calls.puts.push(body);
      if (body.keep > 365) {
        return HttpResponse.json(
          {
            error: {
              code: 'VALIDATION_ERROR',
              message: 'Check the highlighted fields',
              details: { keep: 'Keep between 1 and 365', dir: 'Folder not writable' },
            },
          },
          { status: 422 },
        );
      }
      state = { ...state, settings: { ...state.settings, ...body } };
      return HttpResponse.json({ data: state.settings });
    }),
    http.post(`${API}/local-backups/:name/restore`, async ({ params }) => {
      calls.restored.push(String(params.name));
      state = { ...state, restore_staged: true };
      return HttpResponse.json({ data: { staged: true }, message: 'Restore staged.' });
    }),
    http.delete(`${API}/local-backups/restore`, () => {
      calls.cancelled++;
      state = { ...state, restore_staged: false };
      return HttpResponse.json({ data: null });
    }),
    http.delete(`${API}/local-backups/:name`, ({ params }) => {
      calls.deleted.push(String(params.name));
      state = { ...state, backups: state.backups.filter((b) => b.name !== params.name) };
      return HttpResponse.json({ data: null });
    }),
    http.get(`${API}/local-backups/:name/download`, ({ params }) =>
      params.name === 'books-1.db'
        ? HttpResponse.json({ error: { message: 'Backup file is missing' } }, { status: 404 })
        : new HttpResponse(new Uint8Array([1, 2, 3]), {
            headers: { 'Content-Type': 'application/octet-stream' },
          }),
    ),
    ...baseHandlers({ permissions }),
  );
  return calls;
}

async function openBackups() {
  const user = userEvent.setup();
  const app = await renderApp({ path: '/app/data-backup', token: 'acc', registrations: routes });
  await screen.findByRole('heading', { name: 'Backup & restore', level: 1 });
  return { user, app };
}

const rowOf = (text: string) => screen.getByText(text).closest('tr') as HTMLElement;

describe('backup screen', () => {
  it('shows the cards, the list and a warning for an old newest backup', async () => {
    backupServer(
      overview({
        backups: [
          { name: 'old.db', created_at: hoursAgo(73), kind: 'pre-restore', size: 1_048_575 },
        ],
        settings: { ...overview().settings, every_hours: 36 },
      }),
    );
    await openBackups();
    expect(await screen.findByText(/No backup has been taken in the last 3 days/)).toBeVisible();
    const last = screen.getByRole('group', { name: 'Last backup' });
    expect(within(last).getByLabelText('Needs attention')).toBeInTheDocument();
    const schedule = screen.getByRole('group', { name: 'Schedule' });
    expect(schedule).toHaveTextContent('Every 36 hours');
    expect(within(schedule).getByLabelText('Fine')).toBeInTheDocument();
    expect(screen.getByRole('group', { name: 'Backups kept' })).toHaveTextContent(
      '1 in the folder',
    );
    expect(screen.getByRole('combobox', { name: 'How often' })).toHaveDisplayValue(
      'Every 36 hours',
    );
    expect(screen.getByText('Backups in /srv/books/backups')).toBeInTheDocument();
    expect(screen.getByText('Default: /srv/books/backups')).toBeInTheDocument();
    const row = screen.getByText('Before a restore').closest('tr') as HTMLElement;
    expect(row).toHaveTextContent('1024 KB');
    expect(screen.getByText(/Database file: \/srv\/books\/books\.db/)).toBeInTheDocument();
  });

  it('backs up now, saves settings and shows the field problems the server names', async () => {
    const calls = backupServer(overview());
    const { user } = await openBackups();
    await user.click(await screen.findByRole('button', { name: 'Back up now' }));
    expect(await screen.findByText('Backup saved: books-3.db')).toBeInTheDocument();
    await waitFor(() =>
      expect(screen.getByRole('group', { name: 'Backups kept' })).toHaveTextContent(
        '3 in the folder',
      ),
    );

    const keep = screen.getByLabelText('Keep the latest');
    await user.clear(keep);
    await user.type(keep, '400');
    await user.click(screen.getByRole('button', { name: 'Save settings' }));
    expect(await screen.findByText('Check the highlighted fields')).toBeInTheDocument();
    expect(screen.getByText('Keep between 1 and 365')).toBeInTheDocument();
    expect(screen.getByText('Folder not writable')).toBeInTheDocument();

    await user.clear(keep);
    await user.type(keep, '30');
    await user.selectOptions(screen.getByLabelText('How often'), 'Every week');
    await user.click(screen.getByRole('button', { name: 'Save settings' }));
    expect(await screen.findByText('Backup settings saved.')).toBeInTheDocument();
    expect(screen.queryByText('Keep between 1 and 365')).not.toBeInTheDocument();
    expect(calls.puts.at(-1)).toEqual({ enabled: true, dir: '', every_hours: 168, keep: 30 });
    await waitFor(() =>
      expect(screen.getByRole('group', { name: 'Schedule' })).toHaveTextContent('Every week'),
    );
  });

  it('keeps what is typed when only the attempt changes, and refills when the settings do', async () => {
    const start = overview();
    backupServer(start);
    const { user } = await openBackups();
    const folder = await screen.findByLabelText('Folder');
    await user.type(folder, '/mnt/usb');
    const answer = (settings: Partial<BackupOverview['settings']>, backups = start.backups) =>
      server.use(
        http.get(`${API}/local-backups`, () =>
          HttpResponse.json({
            data: { ...start, backups, settings: { ...start.settings, ...settings } },
          }),
        ),
      );
    // A scheduled backup ran: a new attempt time and one more backup, the same settings.
    const taken = {
      name: 'books-4.db',
      created_at: new Date().toISOString(),
      kind: 'scheduled',
      size: 1,
    };
    answer({ last_attempt_at: taken.created_at }, [taken, ...start.backups]);
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() =>
      expect(screen.getByRole('group', { name: 'Backups kept' })).toHaveTextContent(
        '3 in the folder',
      ),
    );
    expect(folder).toHaveValue('/mnt/usb');

    answer({ every_hours: 6 });
    await user.click(screen.getByRole('button', { name: 'Refresh' }));
    await waitFor(() =>
      expect(screen.getByLabelText('How often')).toHaveDisplayValue('Every 6 hours'),
    );
    expect(folder).toHaveValue('');
  });

  it('stages a restore, then every Restore waits until it is cancelled', async () => {
    const calls = backupServer(overview());
    const { user } = await openBackups();
    await screen.findByText('Manual');
    await user.click(within(rowOf('Manual')).getByRole('button', { name: 'Restore' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText('Restore this backup?')).toBeInTheDocument();
    expect(dialog).toHaveTextContent(
      `Your books will be replaced by the backup from ${backupDate(overview().backups[0].created_at)}.`,
    );
    await user.click(within(dialog).getByRole('button', { name: 'Restore' }));
    expect(await screen.findByText('Restore staged.')).toBeInTheDocument();
    expect(calls.restored).toEqual(['books-2.db']);
    await screen.findByText(
      'A restore is ready. Close Corbellane and start it again to finish it.',
    );
    for (const b of screen.getAllByRole('button', { name: 'Restore' })) expect(b).toBeDisabled();

    await user.click(screen.getByRole('button', { name: 'Cancel the restore' }));
    expect(await screen.findByText('The pending restore was cancelled.')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText(/A restore is ready/)).not.toBeInTheDocument());
    for (const b of screen.getAllByRole('button', { name: 'Restore' })) expect(b).toBeEnabled();
  });

  it('saves a copy, shows a refused download, and deletes after asking', async () => {
    const calls = backupServer(overview());
    URL.createObjectURL = vi.fn(() => 'blob:copy');
    URL.revokeObjectURL = vi.fn();
    const { user } = await openBackups();
    await screen.findByText('Manual');
    await user.click(within(rowOf('Manual')).getByRole('button', { name: 'Save a copy' }));
    expect(await screen.findByText('Saved to books-2.db')).toBeInTheDocument();

    await user.click(within(rowOf('Scheduled')).getByRole('button', { name: 'Save a copy' }));
    expect(await screen.findByText('Backup file is missing')).toBeInTheDocument();
    expect(screen.queryByText('Saved to books-2.db')).not.toBeInTheDocument();

    const date = backupDate(overview().backups[1].created_at);
    await user.click(screen.getByRole('button', { name: `Delete backup from ${date}` }));
    const dialog = await screen.findByRole('alertdialog');
    expect(dialog).toHaveTextContent(`The backup from ${date} will be removed from the folder.`);
    await user.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Backup deleted.')).toBeInTheDocument();
    expect(calls.deleted).toEqual(['books-1.db']);
    await waitFor(() => expect(screen.queryByText('Scheduled')).not.toBeInTheDocument());
  });

  it('hides the actions a role may not take', async () => {
    backupServer(overview(), ['backups.view']);
    await openBackups();
    await screen.findByText('Manual');
    expect(screen.queryByRole('button', { name: 'Back up now' })).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Save settings' })).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Restore' })).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Delete backup/ })).not.toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Save a copy' })).toHaveLength(2);
  });

  it('tells someone without backups.view to ask the owner', async () => {
    backupServer(overview(), []);
    await openBackups();
    expect(
      await screen.findByText(
        'Backups are managed by the owner. Ask the owner if you need a copy or a restore.',
      ),
    ).toBeInTheDocument();
    expect(screen.getByText('Copies of your books, kept safe')).toBeInTheDocument();
  });

  it('says when file backups are not available, and shows a failed overview', async () => {
    backupServer(overview({ supported: false, reason: 'The books are kept in memory.' }));
    await openBackups();
    expect(
      await screen.findByText(
        'File backups are not available for this database. The books are kept in memory.',
      ),
    ).toBeInTheDocument();
  });

  it('shows the failure of the overview', async () => {
    backupServer(overview());
    server.use(
      http.get(`${API}/local-backups`, () =>
        HttpResponse.json({ error: { message: 'Backups are switched off' } }, { status: 503 }),
      ),
    );
    await openBackups();
    expect(await screen.findByRole('alert')).toHaveTextContent('Backups are switched off');
  });
});

describe('backup settings form and row questions', () => {
  it('sends the count kept as a number, and an unreadable one as 0 for the server to refuse', () => {
    const stored = { enabled: true, dir: '/backups', every_hours: 6, keep: 14 };
    const cases: [keep: string, sent: number][] = [
      ['14', 14],
      ['7 ', 7],
      ['', 0],
      ['many', 0],
    ];
    for (const [keep, sent] of cases) {
      expect(settingsBody({ ...formFrom(stored), keep }), keep).toEqual({ ...stored, keep: sent });
    }
  });

  it('asks before a restore or a delete, naming the backup by its date, and not before a copy', () => {
    expect(rowQuestion('copy', '1 Dec 2026')).toBeNull();
    const cases: [action: 'restore' | 'delete', title: string, label: string][] = [
      ['restore', 'Restore this backup?', 'Restore'],
      ['delete', 'Delete this backup?', 'Delete'],
    ];
    for (const [action, title, label] of cases) {
      const question = rowQuestion(action, '1 Dec 2026');
      expect(question).toMatchObject({ title, confirmLabel: label, danger: true });
      expect(question?.message).toMatch(/\bbackup from 1 Dec 2026\b/);
    }
  });
});

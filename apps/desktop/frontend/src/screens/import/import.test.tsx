import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { AxiosError, AxiosHeaders } from 'axios';
import { http, HttpResponse } from 'msw';
import { describe, expect, it } from 'vitest';
import { renderApp } from '../../test/renderApp';
import { API, baseHandlers, server, useMockServer } from '../../test/server';
import {
  canCheck,
  canImport,
  importButtonLabel,
  importErrorText,
  importedNotice,
  readImportResult,
  type ImportResult,
} from './importLogic';
import { routes } from './routes';

useMockServer();

function result(over: Partial<ImportResult> = {}): ImportResult {
  return {
    total: 13,
    valid: 10,
    skipped: 0,
    applied: false,
    errors: [],
    warnings: [],
    preview: [],
    ...over,
  };
}

const THREE_PROBLEMS = [1, 2, 3].map((row) => ({ row, field: 'name', message: 'Name is missing' }));

describe('import rules', () => {
  const ready = { kind: 'contacts' as const, hasFile: true, date: '', sending: false };

  it.each<[string, Parameters<typeof canImport>[0], boolean]>([
    ['after a clean check', { ...ready, checked: true, result: result(), skipErrors: false }, true],
    ['before any check', { ...ready, checked: false, result: null, skipErrors: false }, false],
    [
      'once the file was changed',
      { ...ready, checked: false, result: result(), skipErrors: false },
      false,
    ],
    [
      'while a request runs',
      { ...ready, sending: true, checked: true, result: result(), skipErrors: false },
      false,
    ],
    [
      'with problems, skip box clear',
      { ...ready, checked: true, result: result({ errors: THREE_PROBLEMS }), skipErrors: false },
      false,
    ],
    [
      'with problems, skip box ticked',
      { ...ready, checked: true, result: result({ errors: THREE_PROBLEMS }), skipErrors: true },
      true,
    ],
    [
      'with no valid row',
      { ...ready, checked: true, result: result({ valid: 0 }), skipErrors: true },
      false,
    ],
    [
      'after rows were written',
      { ...ready, checked: true, result: result({ applied: true }), skipErrors: false },
      false,
    ],
    [
      'opening balances without a date',
      { ...ready, kind: 'opening-balances', checked: true, result: result(), skipErrors: false },
      false,
    ],
    [
      'opening balances with a date',
      {
        ...ready,
        kind: 'opening-balances',
        date: '2025-01-01',
        checked: true,
        result: result(),
        skipErrors: false,
      },
      true,
    ],
  ])('import button %s: %s', (_, state, enabled) => {
    expect(canImport(state)).toBe(enabled);
  });

  it('checks only a chosen file, and opening balances only with a date', () => {
    expect(canCheck(ready)).toBe(true);
    expect(canCheck({ ...ready, hasFile: false })).toBe(false);
    expect(canCheck({ ...ready, sending: true })).toBe(false);
    expect(canCheck({ ...ready, kind: 'opening-balances' })).toBe(false);
    expect(canCheck({ ...ready, kind: 'opening-balances', date: '2025-01-01' })).toBe(true);
  });

  it('labels and notices', () => {
    expect(importButtonLabel(null)).toBe('Import');
    expect(importButtonLabel(result({ valid: 0 }))).toBe('Import');
    expect(importButtonLabel(result({ valid: 1 }))).toBe('Import 1 row');
    expect(importButtonLabel(result())).toBe('Import 10 rows');
    expect(importedNotice(result({ valid: 1 }))).toBe('Imported 1 row.');
    expect(importedNotice(result({ valid: 4, skipped: 2 }))).toBe(
      'Imported 4 rows; 2 already existed and were skipped.',
    );
  });

  it.each<[string, unknown, string]>([
    [
      'a raw-bytes answer',
      failure(422, new TextEncoder().encode('{"error":{"message":"Not a CSV file"}}').buffer),
      'Not a CSV file',
    ],
    ['a JSON answer', failure(413, { error: { message: 'File too large' } }), 'File too large'],
    [
      'a top-level message only',
      failure(500, { message: 'boom' }),
      'The server refused the request (500)',
    ],
    ['no answer', failure(null, null), 'Cannot reach the server.'],
    ['another failure', new Error('Disk full'), 'Disk full'],
    ['nothing usable', 42, 'Something went wrong'],
  ])('error text of %s', (_, f, text) => {
    expect(importErrorText(f)).toBe(text);
  });

  it('reads a malformed result', () => {
    expect(
      readImportResult({ errors: [{ row: '2', message: 5 }], preview: [['a', null]] }),
    ).toEqual(
      result({
        total: 0,
        valid: 0,
        errors: [{ row: 0, field: '', message: '5' }],
        preview: [['a', '']],
      }),
    );
  });
});

function failure(status: number | null, data: unknown): AxiosError {
  const config = { headers: new AxiosHeaders() };
  const response =
    status === null ? undefined : { status, statusText: '', headers: {}, config, data };
  return new AxiosError('Request failed', 'ERR', config, null, response);
}

interface Sent {
  kind: string;
  mode: string;
  skip: string;
  date: string | null;
  file: string;
}

function importServer(answer: (sent: Sent) => ImportResult, permissions: string[]) {
  const sent: Sent[] = [];
  server.use(
    http.post(`${API}/import/:kind`, async ({ request, params }) => {
      const form = await request.formData();
      const file = form.get('file') as File;
      const s: Sent = {
        kind: String(params.kind),
        mode: String(form.get('mode')),
        skip: String(form.get('skip_errors')),
        date: form.get('date') as string | null,
        file: file.name,
      };
      sent.push(s);
      return HttpResponse.json({ data: answer(s) });
    }),
    ...baseHandlers({ permissions }),
  );
  return sent;
}

async function openImport() {
  const user = userEvent.setup();
  const app = await renderApp({ path: '/app/import', token: 'acc', registrations: routes });
  await screen.findByRole('heading', { name: 'Import data', level: 1 });
  return { user, app };
}

const csv = (name = 'contacts.csv') =>
  new File(['kind,name\ncustomer,A\n'], name, { type: 'text/csv' });

describe('import screen', () => {
  it('checks, needs the skip box for problems, imports and offers another file', async () => {
    const sent = importServer(
      (s) =>
        s.mode === 'check'
          ? result({
              errors: THREE_PROBLEMS,
              warnings: ['Column "fax" is not used'],
              preview: [
                ['kind', 'name'],
                ['customer', 'Acme'],
              ],
            })
          : result({ valid: 10, skipped: 2, applied: true, errors: THREE_PROBLEMS }),
      ['contacts.create', 'items.create'],
    );
    const { user } = await openImport();
    const tabs = within(screen.getByRole('tablist', { name: 'What to import' })).getAllByRole(
      'tab',
    );
    expect(tabs.map((t) => t.textContent)).toEqual([
      'Customers and suppliers',
      'Products and services',
    ]);
    expect(tabs[0]).toHaveAttribute('aria-selected', 'true');

    const check = screen.getByRole('button', { name: 'Check the file' });
    expect(check).toBeDisabled();
    await user.upload(screen.getByLabelText('CSV file'), csv());
    await user.click(check);

    expect(await screen.findByText('3 problems to fix')).toBeInTheDocument();
    expect(sent[0]).toMatchObject({ kind: 'contacts', mode: 'check', skip: 'false', date: null });
    expect(screen.getByRole('group', { name: 'Ready to import' })).toHaveTextContent('10');
    expect(screen.getByRole('group', { name: 'With problems' })).toHaveTextContent('3');
    expect(screen.getByText('Column "fax" is not used')).toBeInTheDocument();
    expect(screen.getByText('How the first rows were read')).toBeInTheDocument();
    expect(screen.getByText('Acme')).toBeInTheDocument();

    const importButton = screen.getByRole('button', { name: 'Import 10 rows' });
    expect(importButton).toBeDisabled();
    await user.click(screen.getByRole('checkbox', { name: /Import the rows without problems/ }));
    expect(importButton).toBeEnabled();
    await user.click(importButton);

    expect(
      await screen.findByText('Imported 10 rows; 2 already existed and were skipped.'),
    ).toBeInTheDocument();
    expect(sent[1]).toMatchObject({ mode: 'import', skip: 'true' });
    expect(screen.getByRole('group', { name: 'Imported' })).toHaveTextContent('10');
    expect(screen.queryByRole('checkbox', { name: /Import the rows/ })).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Import another file' }));
    expect(screen.queryByText('3 problems to fix')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Check the file' })).toBeDisabled();
    expect((screen.getByLabelText('CSV file') as HTMLInputElement).value).toBe('');
  });

  it('shows the first 200 of 250 problems, with "File" for problems of the whole file', async () => {
    const many = Array.from({ length: 250 }, (_, i) => ({
      row: i,
      field: i ? 'sku' : '',
      message: `Problem ${i}`,
    }));
    importServer(() => result({ valid: 0, errors: many }), ['items.create']);
    const { user } = await openImport();
    await user.upload(screen.getByLabelText('CSV file'), csv('items.csv'));
    await user.click(screen.getByRole('button', { name: 'Check the file' }));
    expect(await screen.findByText('250 problems to fix')).toBeInTheDocument();
    const table = screen.getByRole('table');
    expect(within(table).getAllByRole('row')).toHaveLength(201);
    expect(within(table).getAllByRole('row')[1]).toHaveTextContent('FileProblem 0');
    expect(
      screen.getByText('Showing the first 200. Fix these and check the file again.'),
    ).toBeVisible();
    expect(screen.getByRole('button', { name: 'Import' })).toBeDisabled();
  });

  it('asks for the date of opening balances, and a new date withdraws the check', async () => {
    const sent = importServer(() => result({ valid: 2 }), ['posting.post']);
    const { user } = await openImport();
    await user.upload(screen.getByLabelText('CSV file'), csv('balances.csv'));
    const check = screen.getByRole('button', { name: 'Check the file' });
    expect(check).toBeDisabled();
    const date = screen.getByLabelText('Balances are as at');
    await user.type(date, '2024-12-31');
    await user.click(check);
    const importButton = await screen.findByRole('button', { name: 'Import 2 rows' });
    expect(importButton).toBeEnabled();
    expect(sent[0]).toMatchObject({ kind: 'opening-balances', date: '2024-12-31' });
    await user.clear(date);
    await user.type(date, '2025-01-31');
    expect(importButton).toBeDisabled();
  });

  it('resets the form when another tab is chosen', async () => {
    importServer(() => result(), ['contacts.create', 'accounts.create']);
    const { user } = await openImport();
    await user.upload(screen.getByLabelText('CSV file'), csv());
    await user.click(screen.getByRole('button', { name: 'Check the file' }));
    await screen.findByRole('button', { name: 'Import 10 rows' });
    await user.click(screen.getByRole('tab', { name: 'Chart of accounts' }));
    expect(screen.getByText(/A parent account is named by its code/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Import' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Check the file' })).toBeDisabled();
    expect(screen.queryByRole('group', { name: 'Rows in the file' })).not.toBeInTheDocument();
  });

  it('shows a refused check and a failed template download', async () => {
    importServer(() => result(), ['tax_rates.create']);
    server.use(
      http.post(`${API}/import/:kind`, () =>
        HttpResponse.json({ error: { message: 'The file is not UTF-8' } }, { status: 422 }),
      ),
      http.get(`${API}/import/:kind/template`, () => new HttpResponse(null, { status: 500 })),
    );
    const { user } = await openImport();
    await user.upload(screen.getByLabelText('CSV file'), csv('rates.csv'));
    await user.click(screen.getByRole('button', { name: 'Check the file' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('The file is not UTF-8');
    await user.click(screen.getByRole('button', { name: 'Download the template' }));
    await waitFor(() =>
      expect(screen.getByRole('alert')).toHaveTextContent('The server refused the request (500)'),
    );
  });

  it('tells someone who may import nothing to ask the owner', async () => {
    importServer(() => result(), ['contacts.view']);
    await openImport();
    expect(
      await screen.findByText('You do not have permission to import data. Ask the owner.'),
    ).toBeInTheDocument();
    expect(screen.getByText('Bring records in from a spreadsheet')).toBeInTheDocument();
  });
});

import { configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordTable, type RecordTableProps } from './RecordTable';
import type { Column, Row } from './types';

// Whole-app renders can be slow on a busy machine.
configure({ asyncUtilTimeout: 5_000 });

const saveFile = vi.hoisted(() => vi.fn());
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  saveFile,
}));

const columns: Column[] = [
  { key: 'name', label: 'Name', format: 'text' },
  { key: 'rate_bps', label: 'Rate Bps', format: 'text' },
  { key: 'price', label: 'Price', format: 'money' },
  { key: 'sales_account_label', label: 'Sales Account', format: 'text' },
  { key: 'created_at', label: 'Created', format: 'relative' },
];

const HOUR = 3_600_000;

/** Rows "Rate 1" … "Rate n", the first the newest. */
function makeRows(n: number): Row[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `r${i + 1}`,
    name: `Rate ${i + 1}`,
    rate_bps: 100 * (i + 1),
    price: { amount: (n - i) * 100, currency: 'USD' },
    sales_account_label: i % 2 ? 'Output VAT' : '',
    created_at: new Date(Date.now() - i * HOUR).toISOString(),
    updated_at: new Date(Date.now() - i * HOUR).toISOString(),
  }));
}

function renderTable(props: Partial<RecordTableProps> = {}) {
  const user = userEvent.setup();
  const view = render(
    <RecordTable
      title="Tax Rates"
      singular="TaxRate"
      columns={columns}
      rows={makeRows(3)}
      searchKeys={['name']}
      {...props}
    />,
  );
  return { user, ...view };
}

const bodyRows = () => within(screen.getByRole('table')).getAllByRole('row').slice(1);
const names = () =>
  bodyRows().map(
    (r) => within(r).getAllByRole('cell')[r.querySelector('input') ? 1 : 0].textContent,
  );
const search = async (user: ReturnType<typeof userEvent.setup>, text: string) => {
  const box = screen.getByRole('searchbox', { name: 'Search' });
  await user.clear(box);
  if (text) await user.type(box, text);
};

beforeEach(() => saveFile.mockReset().mockResolvedValue('saved'));

describe('record table', () => {
  it('counts every row in the cards while a search hides some', async () => {
    const { user } = renderTable({ rows: makeRows(12) });
    expect(screen.getByText('Total Tax Rates').nextSibling).toHaveTextContent('12');
    await search(user, 'Rate 1');
    // Rate 1, Rate 10, Rate 11, Rate 12
    await waitFor(() => expect(bodyRows()).toHaveLength(4));
    expect(screen.getByText('Total Tax Rates').nextSibling).toHaveTextContent('12');
    expect(screen.getByText('This week').nextSibling).toHaveTextContent('12');
    expect(screen.getByText('Showing 1–4 of 4')).toBeInTheDocument();
    await search(user, 'nothing like it');
    await waitFor(() => expect(screen.getByText('No records found.')).toBeInTheDocument());
    expect(screen.queryByText(/^Showing/)).not.toBeInTheDocument();
  });

  it('shows a loading row, and an empty table for no rows', () => {
    const { rerender } = renderTable({ rows: undefined, loading: true });
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    rerender(
      <RecordTable
        title="Tax Rates"
        singular="TaxRate"
        columns={columns}
        rows={[]}
        searchKeys={[]}
      />,
    );
    expect(screen.getByText('No records found.')).toBeInTheDocument();
  });

  it('pages 41 rows and returns to page 1 when a search narrows them', async () => {
    const { user } = renderTable({ rows: makeRows(41) });
    expect(screen.getByText('Showing 1–20 of 41')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Previous page' })).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Next page' }));
    await user.click(screen.getByRole('button', { name: 'Next page' }));
    expect(screen.getByText('Showing 41–41 of 41')).toBeInTheDocument();
    expect(screen.getByText('Page 3 of 3')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Next page' })).toBeDisabled();
    expect(names()).toEqual(['Rate 41']);

    await search(user, 'Rate 4'); // Rate 4, 40 and 41
    await waitFor(() => expect(screen.getByText('Page 1 of 1')).toBeInTheDocument());
    expect(screen.getByText('Showing 1–3 of 3')).toBeInTheDocument();

    await search(user, '');
    await user.selectOptions(screen.getByRole('combobox', { name: 'Rows per page' }), '10 / page');
    await waitFor(() => expect(screen.getByText('Showing 1–10 of 41')).toBeInTheDocument());
    expect(screen.getByText('Page 1 of 5')).toBeInTheDocument();
    expect(
      within(screen.getByRole('combobox', { name: 'Rows per page' }))
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['10 / page', '20 / page', '50 / page', '100 / page']);
  });

  it('sorts by a clicked header and toggles the direction', async () => {
    const { user } = renderTable({ rows: makeRows(3) });
    expect(names()).toEqual(['Rate 1', 'Rate 2', 'Rate 3']); // newest first
    const price = screen.getByRole('columnheader', { name: 'Price' });
    await user.click(within(price).getByRole('button'));
    await waitFor(() => expect(names()).toEqual(['Rate 3', 'Rate 2', 'Rate 1']));
    expect(price).toHaveAttribute('aria-sort', 'ascending');
    await user.click(within(price).getByRole('button'));
    await waitFor(() => expect(names()).toEqual(['Rate 1', 'Rate 2', 'Rate 3']));
    expect(price).toHaveAttribute('aria-sort', 'descending');
    expect(screen.getByRole('columnheader', { name: 'Name' })).not.toHaveAttribute('aria-sort');
  });

  it('leaves a column unsortable when asked', () => {
    renderTable({ columns: [{ key: 'name', label: 'Name', format: 'text', sortable: false }] });
    expect(
      within(screen.getByRole('columnheader', { name: 'Name' })).queryByRole('button'),
    ).not.toBeInTheDocument();
  });

  it('bulk-deletes only the selected rows the search still shows, in table order', async () => {
    const onBulkDelete = vi.fn();
    const { user } = renderTable({ rows: makeRows(12), onBulkDelete });
    const rowOf = (name: string) => screen.getByRole('cell', { name }).closest('tr')!;
    for (const name of ['Rate 3', 'Rate 1', 'Rate 11']) {
      await user.click(within(rowOf(name)).getByRole('checkbox', { name: 'Select row' }));
    }
    expect(rowOf('Rate 3')).toHaveAttribute('data-selected', 'true');
    await search(user, 'Rate 1'); // hides Rate 3
    await waitFor(() => expect(bodyRows()).toHaveLength(4));
    const bar = screen.getByRole('region', { name: 'Selection' });
    expect(within(bar).getByText('3 selected')).toBeInTheDocument();
    await user.click(within(bar).getByRole('button', { name: 'Delete 3' }));
    expect(onBulkDelete).toHaveBeenCalledTimes(1);
    expect(onBulkDelete.mock.calls[0][0].map((r: Row) => r.name)).toEqual(['Rate 1', 'Rate 11']);
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Selection' })).toBeNull());
  });

  it('selects and unselects the shown page from the header', async () => {
    const { user } = renderTable({ rows: makeRows(25), onBulkDelete: vi.fn() });
    const all = screen.getByRole('checkbox', { name: 'Select all' });
    await user.click(all);
    expect(all).toBeChecked();
    expect(screen.getByText('20 selected')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Next page' }));
    expect(screen.getByRole('checkbox', { name: 'Select all' })).not.toBeChecked();
    await user.click(screen.getByRole('checkbox', { name: 'Select all' }));
    expect(screen.getByText('25 selected')).toBeInTheDocument();
    await user.click(screen.getByRole('checkbox', { name: 'Select all' }));
    expect(screen.getByText('20 selected')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.queryByText(/selected$/)).not.toBeInTheDocument();
  });

  it('hides a column from the table and the CSV export', async () => {
    const { user } = renderTable({ rows: makeRows(2) });
    await user.click(screen.getByRole('button', { name: 'Columns' }));
    const menu = screen.getByRole('group', { name: 'Columns' });
    await user.click(within(menu).getByRole('checkbox', { name: 'Rate Bps' }));
    await user.click(within(menu).getByRole('checkbox', { name: 'Created' }));
    expect(screen.queryByRole('columnheader', { name: 'Rate Bps' })).not.toBeInTheDocument();
    // A click elsewhere leaves the columns menu open.
    await user.click(document.body);
    expect(screen.getByRole('group', { name: 'Columns' })).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Export' }));
    await user.click(screen.getByRole('button', { name: 'Export as CSV' }));
    expect(screen.queryByRole('button', { name: 'Export as CSV' })).not.toBeInTheDocument();
    expect(saveFile).toHaveBeenCalledTimes(1);
    const [, name, bytes, type] = saveFile.mock.calls[0];
    expect(name).toBe('tax-rates.csv');
    expect(type).toBe('text/csv;charset=utf-8');
    expect(new TextDecoder().decode(bytes)).toBe(
      'Name,Price,Sales Account\nRate 1,$2.00,\nRate 2,$1.00,Output VAT',
    );
  });

  it('exports the filtered and sorted rows of every page as JSON', async () => {
    const { user } = renderTable({ rows: makeRows(30) });
    await search(user, 'Rate 2');
    await waitFor(() => expect(bodyRows()).toHaveLength(11));
    await user.click(screen.getByRole('button', { name: 'Export' }));
    await user.click(screen.getByRole('button', { name: 'Export as JSON' }));
    const [, name, bytes, type] = saveFile.mock.calls[0];
    expect([name, type]).toEqual(['tax-rates.json', 'application/json']);
    const rows = JSON.parse(new TextDecoder().decode(bytes));
    expect(rows).toHaveLength(11);
    expect(rows[0]).toMatchObject({ id: 'r2', sales_account_label: 'Output VAT' });
  });

  it('hands over each picked CSV file and clears the chooser', async () => {
    const onImport = vi.fn();
    const { user, rerender } = renderTable({ onImport });
    const input = screen.getByTestId('import-file') as HTMLInputElement;
    expect(input).toHaveAttribute('accept', '.csv,text/csv');
    const file = new File(['Description,Unit Price\nPens,1500\n'], 'lines.csv', {
      type: 'text/csv',
    });
    await user.upload(input, file);
    expect(onImport).toHaveBeenCalledWith(file);
    expect(input.value).toBe('');
    await user.upload(input, file);
    expect(onImport).toHaveBeenCalledTimes(2);

    rerender(
      <RecordTable
        title="Tax Rates"
        singular="TaxRate"
        columns={columns}
        rows={makeRows(3)}
        searchKeys={['name']}
        onImport={onImport}
        importing
      />,
    );
    expect(screen.getByRole('button', { name: 'Import' })).toBeDisabled();
  });

  it('shows a control only for an action it is given', async () => {
    const onEdit = vi.fn();
    const onDelete = vi.fn();
    const onRowClick = vi.fn();
    const onNew = vi.fn();
    const { user, rerender } = renderTable();
    expect(screen.queryByRole('button', { name: /^New/ })).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Import' })).not.toBeInTheDocument();
    expect(screen.queryByRole('checkbox', { name: 'Select all' })).not.toBeInTheDocument();
    expect(screen.queryAllByRole('button', { name: 'Edit' })).toHaveLength(0);

    rerender(
      <RecordTable
        title="Tax Rates"
        singular="TaxRate"
        columns={columns}
        rows={makeRows(2)}
        searchKeys={['name']}
        onNew={onNew}
        onEdit={onEdit}
        onDelete={onDelete}
        onRowClick={onRowClick}
        onBulkDelete={vi.fn()}
      />,
    );
    await user.click(screen.getByRole('button', { name: 'New TaxRate' }));
    expect(onNew).toHaveBeenCalled();
    const first = bodyRows()[0];
    await user.click(within(first).getByRole('button', { name: 'Edit' }));
    await user.click(within(first).getByRole('button', { name: 'Delete' }));
    await user.click(within(first).getByRole('checkbox', { name: 'Select row' }));
    expect(onRowClick).not.toHaveBeenCalled();
    expect(onEdit.mock.calls[0][0].id).toBe('r1');
    expect(onDelete.mock.calls[0][0].id).toBe('r1');
    await user.click(within(first).getByText('Rate 1'));
    expect(onRowClick).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(first, { key: 'Enter' });
    expect(onRowClick).toHaveBeenCalledTimes(2);
  });

  it('labels the new button with newLabel when given', () => {
    renderTable({ onNew: vi.fn(), newLabel: 'New invoice' });
    expect(screen.getByRole('button', { name: 'New invoice' })).toBeInTheDocument();
  });

  it('filters by a custom range and clears the filter from its button', async () => {
    const day = 86_400_000;
    const rows: Row[] = [
      { id: 'old', name: 'Old', created_at: '2020-01-01T10:00:00Z' },
      { id: 'mid', name: 'Mid', created_at: '2020-01-05T23:00:00Z' },
      { id: 'new', name: 'New', created_at: new Date(Date.now() - day).toISOString() },
    ];
    const { user } = renderTable({ rows });
    await user.click(screen.getByRole('button', { name: 'Date' }));
    const menu = screen.getByRole('group', { name: 'Date filter' });
    expect(within(menu).getByText('Quick ranges')).toBeInTheDocument();
    fireEvent.change(within(menu).getByLabelText('To'), { target: { value: '2020-01-05' } });
    await waitFor(() => expect(names()).toEqual(['Mid', 'Old']));
    expect(screen.getByRole('button', { name: 'Custom' })).toBeInTheDocument();
    // A press outside closes the menu; the cross clears without opening it.
    await user.click(document.body);
    expect(screen.queryByRole('group', { name: 'Date filter' })).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Clear date filter' }));
    await waitFor(() => expect(names()).toHaveLength(3));
    expect(screen.queryByRole('group', { name: 'Date filter' })).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Date' }));
    await user.click(screen.getByRole('button', { name: 'Last 7 days' }));
    expect(screen.queryByRole('group', { name: 'Date filter' })).not.toBeInTheDocument();
    await waitFor(() => expect(names()).toEqual(['New']));
    expect(screen.getByRole('button', { name: 'Last 7 days' })).toBeInTheDocument();
  });

  it('shows each cell format', () => {
    renderTable({
      columns: [
        { key: 'a', label: 'Active', format: 'boolean' },
        { key: 'e', label: 'Email', format: 'email' },
        { key: 'l', label: 'Site', format: 'link' },
        { key: 'b', label: 'Kind', format: 'badge' },
        { key: 'i', label: 'Photo', format: 'image' },
        { key: 'x', label: 'Empty', format: 'money' },
      ],
      rows: [
        {
          id: '1',
          a: true,
          e: 'ada@x.test',
          l: 'javascript:alert(1)',
          b: 'customer',
          i: ['p1.png', 'p2.png', 'p3.png'],
          x: '',
        },
      ],
    });
    const cells = within(bodyRows()[0]).getAllByRole('cell');
    expect(cells[0]).toHaveTextContent('Yes');
    expect(within(cells[1]).getByRole('link')).toHaveAttribute('href', 'mailto:ada@x.test');
    expect(within(cells[2]).queryByRole('link')).toBeNull();
    expect(cells[3]).toHaveTextContent('customer');
    expect(cells[4].querySelector('img')).toHaveAttribute('src', 'p1.png');
    expect(cells[4]).toHaveTextContent('+2');
    expect(cells[5]).toHaveTextContent('—');
  });
});

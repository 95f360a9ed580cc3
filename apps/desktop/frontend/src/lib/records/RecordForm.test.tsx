import { QueryClientProvider } from '@tanstack/react-query';
import { configure, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../queryClient';
import { RecordForm, type RecordFormProps } from './RecordForm';
import { FakeLocalStore } from './testing';
import type { FieldDef } from './types';

// Whole-app renders can be slow on a busy machine.
configure({ asyncUtilTimeout: 5_000 });

const store = vi.hoisted(() => ({ current: null as unknown as FakeLocalStore }));
vi.mock('../bridge', async (original) => {
  const { bridgeOverrides } = await import('./testing');
  return {
    ...(await original<typeof import('../bridge')>()),
    ...bridgeOverrides(() => store.current),
  };
});

const fields: FieldDef[] = [
  { key: 'name', label: 'Name', kind: 'text' },
  { key: 'address', label: 'Address', kind: 'longtext' },
  { key: 'locked_through', label: 'Locked Through', kind: 'date' },
  { key: 'unit_price', label: 'Unit Price', kind: 'money' },
  { key: 'payment_terms_days', label: 'Payment Terms Days', kind: 'integer' },
  { key: 'parent_id', label: 'Parent', kind: 'link', model: 'accounts' },
  { key: 'is_active', label: 'Is Active', kind: 'checkbox' },
];

function wrap(children: ReactNode) {
  return <QueryClientProvider client={createQueryClient()}>{children}</QueryClientProvider>;
}

function renderForm(props: Partial<RecordFormProps> = {}) {
  const onSubmit = vi.fn();
  const all: RecordFormProps = {
    fields,
    submitting: false,
    submitLabel: 'Create Thing',
    onSubmit,
    ...props,
  };
  const view = render(wrap(<RecordForm {...all} />));
  return { user: userEvent.setup(), onSubmit: all.onSubmit as ReturnType<typeof vi.fn>, view, all };
}

beforeEach(() => {
  store.current = new FakeLocalStore({
    accounts: [
      { id: 'acc-1', name: 'Cash', code: '1000' },
      { id: 'acc-2', name: 'Bank', code: '1010' },
    ],
  });
});

describe('record form', () => {
  it('saves nothing while a field is wrong, says why beside it, and clears the message once mended', async () => {
    const checkedFields: FieldDef[] = [
      { key: 'name', label: 'Name', kind: 'text', rules: { required: true } },
      {
        key: 'kind',
        label: 'Kind',
        kind: 'choice',
        options: ['customer', 'supplier', 'both'],
        rules: { required: true },
      },
      { key: 'terms', label: 'Terms', kind: 'integer', rules: { min: 0, max: 3650 } },
      { key: 'rate_bps', label: 'Rate', kind: 'percent', rules: { min: 0, max: 100 } },
    ];
    const { user, onSubmit } = renderForm({ fields: checkedFields });
    await user.click(screen.getByRole('button', { name: 'Create Thing' }));
    expect(await screen.findByText('Name is required.')).toBeInTheDocument();
    expect(screen.getByText('Kind is required.')).toBeInTheDocument();
    expect(screen.getByLabelText('Name')).toHaveAttribute('aria-invalid', 'true');
    expect(onSubmit).not.toHaveBeenCalled();

    await user.type(screen.getByLabelText('Name'), 'Acme');
    await waitFor(() => expect(screen.queryByText('Name is required.')).toBeNull());
    await user.selectOptions(screen.getByLabelText('Kind'), 'customer');
    await user.type(screen.getByLabelText('Terms'), '30');
    await user.type(screen.getByLabelText('Rate'), '12.5');
    await user.click(screen.getByRole('button', { name: 'Create Thing' }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalledTimes(1));
    expect(onSubmit.mock.calls[0][0]).toEqual({
      name: 'Acme',
      kind: 'customer',
      terms: 30,
      rate_bps: 1250,
    });
  });

  it('sends every field in its kind', async () => {
    const { user, onSubmit } = renderForm();
    await user.type(screen.getByLabelText('Name'), 'Acme');
    await user.type(screen.getByLabelText('Address'), 'Plot 1{Enter}Kampala');
    await user.type(screen.getByLabelText('Locked Through'), '2025-03-31');
    await user.type(screen.getByLabelText('Unit Price'), '1,500');
    await user.type(screen.getByLabelText('Payment Terms Days'), '30');
    await user.click(screen.getByLabelText('Parent'));
    await user.click(await screen.findByRole('option', { name: 'Bank' }));
    // A new record starts active.
    expect(screen.getByLabelText('Is Active')).toBeChecked();
    await user.click(screen.getByRole('button', { name: 'Create Thing' }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalledTimes(1));
    expect(onSubmit.mock.calls[0][0]).toEqual({
      name: 'Acme',
      address: 'Plot 1\nKampala',
      locked_through: '2025-03-31',
      unit_price: { amount: 1500, currency: 'UGX' },
      payment_terms_days: 30,
      parent_id: 'acc-2',
      is_active: true,
    });
  });

  it('sends empty values untouched: no validation of its own', async () => {
    const { user, onSubmit } = renderForm();
    expect(screen.getByLabelText('Parent')).toHaveTextContent('Select parent…');
    expect(screen.getByLabelText('Address').tagName).toBe('TEXTAREA');
    expect(screen.getByLabelText('Address')).toHaveAttribute('rows', '4');
    await user.click(screen.getByRole('button', { name: 'Create Thing' }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalled());
    expect(onSubmit.mock.calls[0][0]).toMatchObject({
      name: '',
      parent_id: '',
      unit_price: { amount: 0, currency: 'UGX' },
      payment_terms_days: 0,
      // A new record starts active, so that it is offered in the document editors at once.
      is_active: true,
    });
  });

  it('fills from the record and re-fills when the record changes', async () => {
    const record = {
      id: 'c1',
      name: 'Old',
      unit_price: { amount: 1250, currency: 'USD' },
      parent_id: 'acc-1',
      locked_through: '2024-12-31T00:00:00Z',
      is_active: true,
    };
    const { view, all } = renderForm({ record });
    expect(screen.getByLabelText('Name')).toHaveValue('Old');
    expect(screen.getByLabelText('Unit Price')).toHaveValue('12.50');
    expect(screen.getByLabelText('Locked Through')).toHaveValue('2024-12-31');
    expect(screen.getByLabelText('Is Active')).toBeChecked();
    await waitFor(() => expect(screen.getByLabelText('Parent')).toHaveTextContent('Cash'));

    // An equal copy (a re-read) keeps what the user typed; a changed record replaces it.
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('Address'), 'typed');
    view.rerender(wrap(<RecordForm {...all} record={{ ...record }} />));
    expect(screen.getByLabelText('Address')).toHaveValue('typed');
    view.rerender(wrap(<RecordForm {...all} record={{ ...record, name: 'New' }} />));
    await waitFor(() => expect(screen.getByLabelText('Name')).toHaveValue('New'));
    expect(screen.getByLabelText('Address')).toHaveValue('');
  });

  it('shows "Saving…" on a disabled button while submitting, and Cancel only when given', async () => {
    const onCancel = vi.fn();
    const { view, all, user } = renderForm({ submitting: true });
    expect(screen.getByRole('button', { name: 'Saving…' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    view.rerender(wrap(<RecordForm {...all} submitting={false} onCancel={onCancel} />));
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalled();
  });

  it('offers given options in place of the local list', async () => {
    const { user } = renderForm({
      linkOptions: { accounts: [{ value: 'x', label: 'From the server' }] },
    });
    await user.click(screen.getByLabelText('Parent'));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['From the server']);
    expect(store.current.callsOf('LocalList')).toEqual([]);
  });
});

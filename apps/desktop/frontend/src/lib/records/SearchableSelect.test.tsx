import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import {
  SearchableSelect,
  type SearchableSelectProps,
  type SelectOption,
} from './SearchableSelect';

const options: SelectOption[] = [
  { value: 'a1', label: 'Cash', hint: '1000' },
  { value: 'a2', label: 'Bank', hint: '1010' },
  { value: 'a3', label: 'Sales Income', hint: '4000' },
  { value: 'a4', label: 'Rent', hint: '6100' },
];

function Harness(props: Partial<SearchableSelectProps> & { initial?: string | null }) {
  const { initial = null, onChange, ...rest } = props;
  const [value, setValue] = useState<string | null>(initial);
  return (
    <>
      <label htmlFor="acct">Account</label>
      <SearchableSelect
        id="acct"
        value={value}
        options={options}
        onChange={(v) => {
          setValue(v);
          onChange?.(v);
        }}
        {...rest}
      />
      <button type="button">Elsewhere</button>
    </>
  );
}

const trigger = () => screen.getByLabelText('Account');
const listbox = () => screen.queryByRole('listbox');
const highlighted = () =>
  within(screen.getByRole('listbox'))
    .getAllByRole('option')
    .find((o) => o.dataset.highlighted)?.textContent;

describe('searchable select', () => {
  it('chooses with the keyboard: search box focused, arrows stop at the ends, Enter picks', async () => {
    const onChange = vi.fn();
    const user = userEvent.setup();
    render(<Harness onChange={onChange} />);
    expect(trigger()).toHaveTextContent('Select...');
    await user.click(trigger());
    const box = screen.getByRole('combobox', { name: 'Search...' });
    expect(box).toHaveFocus();
    expect(highlighted()).toMatch(/^Cash/);
    await user.keyboard('{ArrowUp}');
    expect(highlighted()).toMatch(/^Cash/);
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(highlighted()).toMatch(/^Rent/);
    await user.keyboard('{ArrowUp}{Enter}');
    expect(onChange).toHaveBeenCalledWith('a3');
    expect(listbox()).toBeNull();
    expect(trigger()).toHaveTextContent('Sales Income');
    expect(trigger()).toHaveFocus();

    // Reopening empties the search and marks the chosen option.
    await user.click(trigger());
    expect(screen.getByRole('combobox')).toHaveValue('');
    expect(screen.getByRole('option', { name: /Sales Income/ })).toHaveAttribute(
      'aria-selected',
      'true',
    );
    await user.keyboard('{Escape}');
    expect(listbox()).toBeNull();
  });

  it('searches labels and hints, says "No matches", and pulls the highlight back', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(trigger());
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(highlighted()).toMatch(/^Rent/);
    await user.keyboard('a');
    // Cash, Bank, Sales Income: the highlight moves back to the last shown option.
    expect(screen.getAllByRole('option')).toHaveLength(3);
    expect(highlighted()).toMatch(/^Sales Income/);
    await user.clear(screen.getByRole('combobox'));
    await user.keyboard('101');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Bank1010']);
    await user.keyboard('zz');
    expect(screen.getByText('No matches')).toBeInTheDocument();
    await user.keyboard('{Enter}');
    expect(listbox()).not.toBeNull();
  });

  it('chooses by mouse and closes on a press outside', async () => {
    const onChange = vi.fn();
    const user = userEvent.setup();
    render(<Harness onChange={onChange} />);
    await user.click(trigger());
    await user.hover(screen.getByRole('option', { name: /Bank/ }));
    expect(highlighted()).toMatch(/^Bank/);
    await user.click(screen.getByRole('option', { name: /Rent/ }));
    expect(onChange).toHaveBeenCalledWith('a4');
    await user.click(trigger());
    await user.click(screen.getByRole('button', { name: 'Elsewhere' }));
    expect(listbox()).toBeNull();
    await user.click(trigger());
    await user.click(trigger());
    expect(listbox()).toBeNull();
  });

  it('floats 4 px below its button with the button width', async () => {
    const user = userEvent.setup();
    render(<Harness />);
    vi.spyOn(trigger(), 'getBoundingClientRect').mockReturnValue({
      top: 100, bottom: 136, left: 40, right: 340, width: 300, height: 36, x: 40, y: 100,
      toJSON: () => ({}),
    }); // prettier-ignore
    await user.click(trigger());
    const panel = screen.getByRole('listbox').parentElement!;
    expect(panel.style.top).toBe('140px');
    expect(panel.style.left).toBe('40px');
    expect(panel.style.width).toBe('300px');
  });

  it('clears with the cross, which a disabled select does not show', async () => {
    const onChange = vi.fn();
    const user = userEvent.setup();
    const { unmount } = render(<Harness initial="a2" clearable onChange={onChange} />);
    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(onChange).toHaveBeenCalledWith(null);
    expect(listbox()).toBeNull();
    expect(trigger()).toHaveTextContent('Select...');
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();
    unmount();

    render(<Harness initial="a2" clearable disabled />);
    expect(trigger()).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Clear' })).toBeNull();
  });

  it('makes the enclosing form refuse to submit while required and empty', () => {
    const { container, rerender } = render(
      <form>
        <SearchableSelect
          aria-label="Account"
          value={null}
          onChange={() => {}}
          options={options}
          required
        />
      </form>,
    );
    const form = container.querySelector('form')!;
    expect(form.checkValidity()).toBe(false);
    rerender(
      <form>
        <SearchableSelect
          aria-label="Account"
          value="a1"
          onChange={() => {}}
          options={options}
          required
        />
      </form>,
    );
    expect(form.checkValidity()).toBe(true);
  });

  it('draws only the options in view of a long list', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ value: `v${i}`, label: `Option ${i}` }));
    const user = userEvent.setup();
    render(<Harness options={many} />);
    await user.click(trigger());
    expect(screen.getAllByRole('option').length).toBeLessThan(40);
    await user.keyboard('Option 4999');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Option 4999']);
    await user.keyboard('{Enter}');
    expect(trigger()).toHaveTextContent('Option 4999');
  });
});

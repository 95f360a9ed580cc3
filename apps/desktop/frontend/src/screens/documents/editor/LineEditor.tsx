import { Plus, X } from 'lucide-react';
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type InputHTMLAttributes,
  type KeyboardEvent,
  type TextareaHTMLAttributes,
} from 'react';
import { formatMoney, numberDisplay } from '../../../lib/format/money';
import { inputClass, SearchableSelect, type Row, type SelectOption } from '../../../lib/records';
import { MoneyField } from '../../../lib/ui/MoneyField';
import { useNarrowerThan } from '../../../lib/ui/useNarrowerThan';
import {
  chooseItem,
  lineAmount,
  lineProblems,
  newLine,
  quantityFrom,
  type ItemFill,
  type Line,
} from './lineModel';
import { buttonClass } from '../../../lib/ui/form';

type Column = 'desc' | 'qty' | 'price';
// Number boxes in the grid spend their width on digits, not padding.
const tightInput = inputClass.replace('px-3', 'px-2');
const ORDER: Column[] = ['desc', 'qty', 'price'];
// The width the eight columns need side by side (60rem).
const WIDE_GRID_PX = 960;

export interface LineEditorProps {
  lines: Line[];
  currency: string;
  editable: boolean;
  fill: ItemFill;
  itemsById: Map<string, Row>;
  itemChoices: readonly SelectOption[];
  taxChoices: readonly SelectOption[];
  accountChoices: readonly SelectOption[];
  accountLabel: string;
  accountPlaceholder: string;
  onChange: (lines: Line[]) => void;
}

/** The lines table of invoices and bills, with Enter moving through description, qty, price. */
export function LineEditor({
  lines,
  currency,
  editable,
  fill,
  itemsById,
  itemChoices,
  taxChoices,
  accountChoices,
  accountLabel,
  accountPlaceholder,
  onChange,
}: LineEditorProps) {
  const cells = useRef(new Map<string, HTMLElement>());
  const focusCell = (key: number, column: Column): boolean => {
    const el = cells.current.get(`${key}:${column}`);
    const input =
      el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement
        ? el
        : el?.querySelector('input');
    input?.focus();
    return !!input;
  };
  const [focusKey, setFocusKey] = useState<number | null>(null);

  // The added line's description receives the focus once the line is on screen.
  useEffect(() => {
    if (focusKey === null) return;
    if (focusCell(focusKey, 'desc')) setFocusKey(null);
  }, [focusKey, lines]);

  const cellRef = (key: number, column: Column) => (el: HTMLElement | null) => {
    const id = `${key}:${column}`;
    if (el) cells.current.set(id, el);
    else cells.current.delete(id);
  };

  const update = (key: number, change: (line: Line) => Line) =>
    onChange(lines.map((line) => (line.key === key ? change(line) : line)));

  const addLine = (): number => {
    const line = newLine(currency);
    onChange([...lines, line]);
    return line.key;
  };

  const onEnter = (index: number, column: Column) => (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Enter' || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const line = lines[index];
    const next = ORDER.indexOf(column) + 1;
    if (next < ORDER.length) {
      focusCell(line.key, ORDER[next]);
    } else if (index + 1 < lines.length) {
      focusCell(lines[index + 1].key, 'desc');
    } else if (editable) {
      setFocusKey(addLine());
    }
  };

  const canRemove = editable && lines.length > 1;
  const problems = lineProblems(lines);
  const grid = useRef<HTMLDivElement>(null);
  const stacked = useNarrowerThan(grid, WIDE_GRID_PX);

  const cellsOf = (line: Line, index: number) => ({
    item: (
      <SearchableSelect
        aria-label="Item"
        value={line.item_id}
        options={itemChoices}
        placeholder="Item…"
        clearable
        disabled={!editable}
        onChange={(itemId) =>
          update(line.key, (l) =>
            chooseItem(l, itemId ? itemsById.get(itemId) : null, itemId, fill, currency),
          )
        }
      />
    ),
    desc: (
      <WrappingText
        ref={cellRef(line.key, 'desc')}
        aria-label="Description"
        className={inputClass}
        value={line.description}
        disabled={!editable}
        onChange={(e) => update(line.key, (l) => ({ ...l, description: e.target.value }))}
        onKeyDown={onEnter(index, 'desc')}
      />
    ),
    qty: (
      <>
        <QuantityInput
          ref={cellRef(line.key, 'qty')}
          aria-label="Qty"
          aria-invalid={problems.has(line.key) || undefined}
          aria-describedby={problems.has(line.key) ? `line-${line.key}-problem` : undefined}
          className={`${tightInput} tabular text-right ${
            problems.has(line.key) ? 'border-danger' : ''
          }`}
          value={line.quantity}
          disabled={!editable}
          onQuantity={(quantity) => update(line.key, (l) => ({ ...l, quantity }))}
          onKeyDown={onEnter(index, 'qty')}
        />
        {problems.has(line.key) && (
          <p id={`line-${line.key}-problem`} className="mt-1 text-xs text-danger">
            {problems.get(line.key)}
          </p>
        )}
      </>
    ),
    price: (
      <MoneyField
        aria-label="Unit price"
        grouped
        className={tightInput}
        value={line.unit_price}
        fallbackCurrency={currency}
        disabled={!editable}
        onChange={(unit_price) => update(line.key, (l) => ({ ...l, unit_price }))}
        onKeyDown={onEnter(index, 'price')}
      />
    ),
    tax: (
      <SearchableSelect
        aria-label="Tax"
        value={line.tax_rate_id}
        options={taxChoices}
        placeholder="No tax"
        clearable
        disabled={!editable}
        onChange={(tax_rate_id) => update(line.key, (l) => ({ ...l, tax_rate_id }))}
      />
    ),
    account: (
      <SearchableSelect
        aria-label={accountLabel}
        value={line.account_id}
        options={accountChoices}
        placeholder={accountPlaceholder}
        clearable
        disabled={!editable}
        onChange={(account_id) => update(line.key, (l) => ({ ...l, account_id }))}
      />
    ),
    amount: formatMoney({ amount: lineAmount(line), currency }),
    remove: (
      <button
        type="button"
        aria-label="Remove line"
        title="Remove line"
        onClick={() => onChange(lines.filter((l) => l.key !== line.key))}
        className="rounded-md p-1 text-muted hover:bg-hover hover:text-danger"
      >
        <X aria-hidden="true" className="size-4" />
      </button>
    ),
  });

  const cell = 'px-2 py-1.5';
  const amountCell = 'px-2 py-1.5 pt-3.5 text-right tabular';
  const head = 'px-2 py-2';

  return (
    <div className="space-y-3">
      <div
        ref={grid}
        className="relative overflow-x-auto rounded-[var(--radius)] border border-line"
      >
        {/* Fixed column widths: the controls get what their values need and the description
            takes the rest and wraps. Where the eight columns do not fit (the smallest window
            with the sidebar open), tax and account move to a second row of each line, so every
            value still shows whole without scrolling sideways. */}
        <table className="w-full table-fixed text-sm">
          <colgroup>
            <col className="w-36" />
            <col />
            <col className="w-24" />
            <col className="w-30" />
            {!stacked && <col className="w-36" />}
            {!stacked && <col className="w-34" />}
            <col className={stacked ? 'w-44' : 'w-40'} />
            {canRemove && <col className="w-9" />}
          </colgroup>
          <thead className="bg-surface-2 text-left text-xs font-medium text-fg-2">
            <tr>
              <th className={head}>Item</th>
              <th className={head}>Description</th>
              <th className={`${head} text-right`}>Qty</th>
              <th className={`${head} text-right`}>Unit price</th>
              {!stacked && <th className={head}>Tax</th>}
              {!stacked && <th className={head}>{accountLabel}</th>}
              <th className={`${head} text-right`}>Amount</th>
              {canRemove && (
                <th className="px-1 py-2">
                  <span className="sr-only">Remove</span>
                </th>
              )}
            </tr>
          </thead>
          {lines.map((line, index) => {
            const c = cellsOf(line, index);
            return (
              <tbody
                key={line.key}
                data-testid="document-line"
                className="border-t border-line align-top"
              >
                <tr>
                  <td className={cell}>{c.item}</td>
                  <td className={cell}>{c.desc}</td>
                  <td className={cell}>{c.qty}</td>
                  <td className={cell} ref={cellRef(line.key, 'price')}>
                    {c.price}
                  </td>
                  {!stacked && <td className={cell}>{c.tax}</td>}
                  {!stacked && <td className={cell}>{c.account}</td>}
                  <td className={amountCell} data-testid="line-amount">
                    {c.amount}
                  </td>
                  {canRemove && <td className="px-1 py-1.5">{c.remove}</td>}
                </tr>
                {stacked && (
                  <tr>
                    <td />
                    <td colSpan={canRemove ? 5 : 4} className="px-2 pb-2">
                      <div className="grid grid-cols-2 gap-3">
                        <div className="flex items-center gap-2">
                          <span aria-hidden="true" className="text-xs font-medium text-fg-2">
                            Tax
                          </span>
                          <div className="min-w-0 flex-1">{c.tax}</div>
                        </div>
                        <div className="flex items-center gap-2">
                          <span
                            aria-hidden="true"
                            className="shrink-0 text-xs font-medium text-fg-2"
                          >
                            {accountLabel}
                          </span>
                          <div className="min-w-0 flex-1">{c.account}</div>
                        </div>
                      </div>
                    </td>
                  </tr>
                )}
              </tbody>
            );
          })}
        </table>
      </div>
      {editable && (
        <button type="button" className={buttonClass} onClick={() => setFocusKey(addLine())}>
          <Plus aria-hidden="true" className="size-4" />
          Add line
        </button>
      )}
    </div>
  );
}

interface QuantityInputProps extends Omit<
  InputHTMLAttributes<HTMLInputElement>,
  'value' | 'onChange' | 'type'
> {
  value: number;
  onQuantity: (quantity: number) => void;
  ref?: (el: HTMLInputElement | null) => void;
}

/**
 * The quantity box: grouped ("29,260") while not focused, plain while typing; keeps what is
 * typed while focused and reports the whole quantity, negative ones included (the line refuses
 * them with a message).
 */
function QuantityInput({ value, onQuantity, ref, ...rest }: QuantityInputProps) {
  const [focused, setFocused] = useState(false);
  const [text, setText] = useState(numberDisplay(value, 'int'));
  // A click focuses on mouse-down and then places the caret on mouse-up, which would undo the
  // selection made on focus; the first mouse-up after focusing is therefore let go.
  const focusedByPointer = useRef(false);
  useEffect(() => {
    if (!focused) setText(numberDisplay(value, 'int'));
  }, [focused, value]);
  return (
    <input
      {...rest}
      ref={ref}
      type="text"
      inputMode="numeric"
      autoComplete="off"
      value={text}
      onFocus={(e) => {
        setFocused(true);
        const plain = String(value);
        setText(plain);
        e.currentTarget.value = plain;
        e.currentTarget.select();
      }}
      onMouseDown={() => {
        focusedByPointer.current = !focused;
      }}
      onMouseUp={(e) => {
        if (focusedByPointer.current) e.preventDefault();
        focusedByPointer.current = false;
      }}
      onChange={(e) => {
        setText(e.target.value);
        onQuantity(quantityFrom(e.target.value));
      }}
      onBlur={() => setFocused(false)}
    />
  );
}

interface WrappingTextProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'rows'> {
  ref?: (el: HTMLTextAreaElement | null) => void;
}

/** A one-line text box that grows to show a long text whole, wrapped, instead of cutting it. */
function WrappingText({ ref, className = '', value, ...rest }: WrappingTextProps) {
  const own = useRef<HTMLTextAreaElement | null>(null);
  useLayoutEffect(() => {
    const el = own.current;
    if (!el) return;
    el.style.height = 'auto';
    if (el.scrollHeight > 0) el.style.height = `${el.scrollHeight + 2}px`;
  }, [value]);
  return (
    <textarea
      {...rest}
      ref={(el) => {
        own.current = el;
        ref?.(el);
      }}
      rows={1}
      value={value}
      className={`${className} h-auto resize-none py-1.5 leading-5`}
    />
  );
}

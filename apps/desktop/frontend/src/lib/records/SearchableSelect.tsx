import { Check, ChevronDown, X } from 'lucide-react';
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
} from 'react';
import { createPortal } from 'react-dom';

export interface SelectOption {
  value: string;
  label: string;
  hint?: string;
}

export interface SearchableSelectProps {
  value: string | null | undefined;
  onChange: (value: string | null) => void;
  options: readonly SelectOption[];
  placeholder?: string;
  searchPlaceholder?: string;
  disabled?: boolean;
  required?: boolean;
  clearable?: boolean;
  /** Id of the button, for a <label htmlFor>. */
  id?: string;
  /** Accessible name when no label points at the button. */
  'aria-label'?: string;
  /** Name of the hidden input that carries the value in a form. */
  name?: string;
  className?: string;
}

const ROW_PX = 34;
const LIST_PX = 256;
// Long lists draw only the rows in view (plus a margin), so thousands of options open at once.
const VIRTUAL_FROM = 100;
const OVERSCAN = 6;

// The search box and the list's own padding above and below the rows.
const CHROME_PX = 58;
const EDGE_PX = 8;

/** Where the list floats: below the button, or above it when the window has no room below. */
export interface Place {
  /** Distance of the list's top from the window's top, when it opens downward. */
  top?: number;
  /** Distance of the list's bottom from the window's bottom, when it opens upward. */
  bottom?: number;
  left: number;
  width: number;
  /** Height the rows may take without leaving the window. */
  listHeight: number;
}

/**
 * Places the list for a button at `rect` in a window `viewHeight` high: below the button when the
 * list fits there, else on the side with more room (a select near the bottom edge opens upward),
 * with its rows shortened to what that side holds.
 */
export function placeList(
  rect: { top: number; bottom: number; left: number; width: number },
  viewHeight: number,
  optionCount: number,
): Place {
  const wanted = Math.min(LIST_PX, Math.max(1, optionCount) * ROW_PX + EDGE_PX);
  const below = viewHeight - rect.bottom - 4 - EDGE_PX;
  const above = rect.top - 4 - EDGE_PX;
  const base = { left: rect.left, width: rect.width };
  if (below >= wanted + CHROME_PX || below >= above) {
    return { ...base, top: rect.bottom + 4, listHeight: clampList(below - CHROME_PX, wanted) };
  }
  return {
    ...base,
    bottom: viewHeight - rect.top + 4,
    listHeight: clampList(above - CHROME_PX, wanted),
  };
}

function clampList(room: number, wanted: number): number {
  return Math.max(ROW_PX, Math.min(wanted, room));
}

/**
 * A button that opens a floating, searchable list of options. The list stays 4 px below the
 * button with its width (above it when the window has no room below), follows it on scroll and
 * resize, and is driven by arrows, Enter and Escape or by the mouse.
 */
export function SearchableSelect({
  value,
  onChange,
  options,
  placeholder = 'Select...',
  searchPlaceholder = 'Search...',
  disabled = false,
  required = false,
  clearable = false,
  id,
  'aria-label': ariaLabel,
  name,
  className = '',
}: SearchableSelectProps) {
  const ownId = useId();
  const buttonId = id ?? `${ownId}-button`;
  const listId = `${ownId}-list`;
  const optionId = (i: number) => `${ownId}-option-${i}`;

  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [place, setPlace] = useState<Place | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const wrapper = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const listBox = useRef<HTMLDivElement>(null);
  const searchBox = useRef<HTMLInputElement>(null);

  const chosen = useMemo(
    () =>
      value === null || value === undefined ? undefined : options.find((o) => o.value === value),
    [options, value],
  );

  const shown = useMemo(() => {
    const q = search.toLowerCase();
    if (q === '') return options;
    return options.filter(
      (o) => o.label.toLowerCase().includes(q) || (o.hint ?? '').toLowerCase().includes(q),
    );
  }, [options, search]);

  // A shorter list pulls the highlight back to its last option.
  const active = Math.min(highlight, shown.length - 1);
  useEffect(() => {
    if (shown.length > 0 && highlight > shown.length - 1) setHighlight(shown.length - 1);
  }, [shown.length, highlight]);

  const optionCount = options.length;
  const measure = useCallback(() => {
    const rect = button.current?.getBoundingClientRect();
    if (rect) setPlace(placeList(rect, window.innerHeight, optionCount));
  }, [optionCount]);

  useLayoutEffect(() => {
    if (!open) return;
    measure();
    window.addEventListener('scroll', measure, true);
    window.addEventListener('resize', measure);
    return () => {
      window.removeEventListener('scroll', measure, true);
      window.removeEventListener('resize', measure);
    };
  }, [open, measure]);

  useEffect(() => {
    if (!open) return;
    searchBox.current?.focus();
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node;
      if (wrapper.current?.contains(target) || list.current?.contains(target)) return;
      setOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  const virtual = shown.length > VIRTUAL_FROM;

  // Keep the highlighted option in view while the arrows move it.
  useEffect(() => {
    if (!open || active < 0) return;
    const box = listBox.current;
    if (!box) return;
    if (virtual) {
      const top = active * ROW_PX;
      const height = box.clientHeight || LIST_PX;
      if (top < box.scrollTop) box.scrollTop = top;
      else if (top + ROW_PX > box.scrollTop + height) box.scrollTop = top + ROW_PX - height;
    } else {
      document.getElementById(optionId(active))?.scrollIntoView?.({ block: 'nearest' });
    }
  }, [open, active, virtual]); // optionId depends only on the stable id

  const openList = () => {
    // Placed before the first draw, so the search box is visible when it takes the focus.
    measure();
    setSearch('');
    setHighlight(0);
    setScrollTop(0);
    setOpen(true);
  };

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  const choose = (option: SelectOption | undefined) => {
    if (!option) return;
    onChange(option.value);
    close(true);
  };

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        setHighlight(Math.min(active + 1, shown.length - 1));
        break;
      case 'ArrowUp':
        event.preventDefault();
        setHighlight(Math.max(active - 1, 0));
        break;
      case 'Enter':
        event.preventDefault();
        choose(shown[active]);
        break;
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
      case 'Tab':
        close(true);
        break;
    }
  };

  let first = 0;
  let last = shown.length;
  if (virtual) {
    first = Math.max(0, Math.floor(scrollTop / ROW_PX) - OVERSCAN);
    const height = place?.listHeight ?? LIST_PX;
    last = Math.min(shown.length, Math.ceil((scrollTop + height) / ROW_PX) + OVERSCAN);
  }

  const showClear = clearable && !disabled && chosen !== undefined;

  return (
    <div ref={wrapper} className={`relative w-full ${className}`}>
      <button
        ref={button}
        id={buttonId}
        type="button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={ariaLabel}
        onClick={() => (open ? close(false) : openList())}
        className="flex h-9 w-full items-center gap-2 rounded-[var(--radius)] border border-line bg-page px-3 text-left text-sm text-fg hover:border-fg-2/40 disabled:cursor-not-allowed disabled:opacity-60"
      >
        <span className={`min-w-0 flex-1 truncate ${chosen ? '' : 'text-muted'}`}>
          {chosen ? chosen.label : placeholder}
        </span>
        {showClear && <span className="w-5 shrink-0" aria-hidden="true" />}
        <ChevronDown aria-hidden="true" className="size-4 shrink-0 text-muted" />
      </button>
      {showClear && (
        <button
          type="button"
          aria-label="Clear"
          title="Clear"
          onClick={(e) => {
            e.stopPropagation();
            onChange(null);
          }}
          className="absolute top-1/2 right-8 inline-flex size-5 -translate-y-1/2 items-center justify-center rounded-full bg-surface-2 text-fg-2 hover:bg-hover hover:text-fg"
        >
          <X aria-hidden="true" className="size-3" />
        </button>
      )}
      {required && (
        // A hidden text box that the form's own validation checks; a hidden-type input would be
        // skipped by it.
        <input
          tabIndex={-1}
          aria-hidden="true"
          required
          name={name}
          value={value ?? ''}
          onChange={() => undefined}
          onFocus={() => button.current?.focus()}
          className="pointer-events-none absolute bottom-0 left-1/2 h-px w-px opacity-0"
        />
      )}
      {!required && name && <input type="hidden" name={name} value={value ?? ''} />}
      {open &&
        createPortal(
          <div
            ref={list}
            className="fixed z-[80] overflow-hidden rounded-[var(--radius)] border border-line bg-raised text-fg shadow-xl"
            style={{
              top: place?.bottom === undefined ? (place?.top ?? 0) : undefined,
              bottom: place?.bottom,
              left: place?.left ?? 0,
              width: place?.width,
            }}
          >
            <div className="border-b border-line p-2">
              <input
                ref={searchBox}
                type="text"
                role="combobox"
                aria-expanded="true"
                aria-controls={listId}
                aria-autocomplete="list"
                aria-activedescendant={active >= 0 ? optionId(active) : undefined}
                aria-label={searchPlaceholder}
                placeholder={searchPlaceholder}
                value={search}
                onChange={(e) => {
                  setSearch(e.target.value);
                  setScrollTop(0);
                  if (listBox.current) listBox.current.scrollTop = 0;
                }}
                onKeyDown={onSearchKey}
                className="h-8 w-full rounded-[calc(var(--radius)-2px)] border border-line bg-page px-2 text-sm outline-none focus:border-accent"
              />
            </div>
            <div
              ref={listBox}
              id={listId}
              role="listbox"
              style={{ maxHeight: place?.listHeight ?? LIST_PX }}
              className="overflow-y-auto py-1"
              onScroll={virtual ? (e) => setScrollTop(e.currentTarget.scrollTop) : undefined}
            >
              {shown.length === 0 ? (
                <div className="px-3 py-2 text-sm text-muted">No matches</div>
              ) : (
                <div
                  style={
                    virtual ? { height: shown.length * ROW_PX, position: 'relative' } : undefined
                  }
                >
                  {shown.slice(first, last).map((option, offset) => {
                    const i = first + offset;
                    const selected = chosen !== undefined && option.value === chosen.value;
                    return (
                      <div
                        key={`${i}:${option.value}`}
                        id={optionId(i)}
                        role="option"
                        aria-selected={selected}
                        data-highlighted={i === active || undefined}
                        onMouseEnter={() => setHighlight(i)}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => choose(option)}
                        style={
                          virtual
                            ? {
                                position: 'absolute',
                                top: i * ROW_PX,
                                left: 0,
                                right: 0,
                                height: ROW_PX,
                              }
                            : { height: ROW_PX }
                        }
                        className={`flex cursor-pointer items-center gap-2 px-3 text-sm ${
                          i === active ? 'bg-hover' : ''
                        }`}
                      >
                        <span className="min-w-0 flex-1 truncate">{option.label}</span>
                        {option.hint && (
                          <span className="shrink-0 truncate text-xs text-muted">
                            {option.hint}
                          </span>
                        )}
                        <Check
                          aria-hidden="true"
                          className={`size-4 shrink-0 text-accent ${selected ? '' : 'invisible'}`}
                        />
                      </div>
                    );
                  })}
                </div>
              )}
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}

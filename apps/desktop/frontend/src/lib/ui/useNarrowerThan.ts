import { useLayoutEffect, useState, type RefObject } from 'react';

/**
 * Whether the element is narrower than `px`, followed as it is resized. False where nothing can
 * be measured (a page without layout, as in unit tests).
 */
export function useNarrowerThan(ref: RefObject<HTMLElement | null>, px: number): boolean {
  const [narrow, setNarrow] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const check = () => setNarrow(el.clientWidth > 0 && el.clientWidth < px);
    check();
    const observer = new ResizeObserver(check);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, px]);
  return narrow;
}

// Polls ask the host the same question every few seconds, and while nothing changes the answer is
// the same. Keeping the previous value then means React sees no change and draws nothing, so an
// idle screen stays idle (with software rendering every redraw costs real CPU).

/** `previous` when `next` holds the same JSON, else `next`. */
export function keepIfSame<T>(previous: T, next: T): T {
  if (previous === next) return previous;
  try {
    return JSON.stringify(previous) === JSON.stringify(next) ? previous : next;
  } catch {
    return next; // not JSON (a cycle): treat as changed
  }
}

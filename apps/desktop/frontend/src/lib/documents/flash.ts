// A message handed from one page to the next one it opens (a saved draft's notice to its edit
// page, a queued save's message to the list). Read when the page first shows, then dropped.
export interface Flash {
  error?: string;
  notice?: string;
}

const waiting = new Map<string, Flash>();

export function putFlash(route: string, flash: Flash): void {
  waiting.set(route, flash);
}

export function peekFlash(route: string): Flash | undefined {
  return waiting.get(route);
}

export function dropFlash(route: string): void {
  waiting.delete(route);
}

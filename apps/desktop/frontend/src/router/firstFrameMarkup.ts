// The window's first frame, written into index.html at build time (vite.config.ts): the title
// bar as the interface draws it before it knows the platform, so the window shows its own bar
// (and can be dragged by it) as soon as the page and its style sheet are read, while the scripts
// are still being compiled. The layouts remove it when their real title bar is drawn. No
// imports: the build configuration reads this file too.

export const FIRST_FRAME_ID = 'corb-first-frame';

const escape = (text: string) =>
  text.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]!);

/** The first frame for a window captioned `caption` (its logo is the caption's first letter). */
export function firstFrameHtml(caption: string): string {
  return (
    `<header id="${FIRST_FRAME_ID}" aria-hidden="true" style="position:fixed;top:0;left:0;right:0;z-index:50" ` +
    'class="window-drag flex h-12 items-center border-b border-line bg-surface text-sm text-fg select-none">' +
    '<div class="flex items-center gap-2 px-3">' +
    '<span class="inline-flex size-6 shrink-0 items-center justify-center rounded-lg bg-accent font-bold text-white text-xs">' +
    `${escape(caption.charAt(0).toUpperCase())}</span>` +
    `<span class="font-medium">${escape(caption)}</span></div></header>`
  );
}

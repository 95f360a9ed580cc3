import { Search } from 'lucide-react';
import { useKeyHint } from '../lib/keyHints';

export function TopBar({ onOpenPalette }: { onOpenPalette: () => void }) {
  const hint = useKeyHint('mod+k');
  return (
    <div className="flex h-14 shrink-0 items-center border-b border-line bg-page px-8">
      <button
        type="button"
        onClick={onOpenPalette}
        aria-keyshortcuts="Control+K Meta+K"
        className="flex h-9 w-full max-w-xl items-center gap-2 rounded-[var(--radius)] border border-line bg-surface px-3 text-sm text-muted hover:border-accent/40"
      >
        <Search aria-hidden="true" className="size-4" />
        <span className="flex-1 text-left">Search or jump to...</span>
        <kbd className="rounded border border-line bg-page px-1.5 text-[11px] font-medium">
          {hint}
        </kbd>
      </button>
    </div>
  );
}

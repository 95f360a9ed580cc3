import { Outlet, useNavigate } from '@tanstack/react-router';
import { useCallback, useState } from 'react';
import { useInlineFileUploads } from '../lib/connectivity/inlineFiles';
import { useShortcuts } from '../lib/shortcuts';
import { QuickAccessButton } from '../lib/ui/QuickAccessButton';
import { CommandPalette } from './CommandPalette';
import { Sidebar } from './Sidebar';
import { TitleBar } from './TitleBar';
import { TopBar } from './TopBar';
import { useSignOut } from './useSignOut';

/** The signed-in layout: title bar, sidebar, top bar and the current screen. */
export function AppLayout() {
  const [paletteOpen, setPaletteOpen] = useState(false);
  const openPalette = useCallback(() => setPaletteOpen(true), []);
  const navigate = useNavigate();
  const signOut = useSignOut();
  // The keys the palette and the settings screen name.
  useShortcuts({
    'mod+k': openPalette,
    'mod+,': () => void navigate({ to: '/app/settings' }),
    'mod+l': () => void signOut(),
  });
  useInlineFileUploads();

  return (
    <div className="flex h-full flex-col bg-page text-fg">
      <TitleBar />
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <div className="flex min-w-0 flex-1 flex-col">
          <TopBar onOpenPalette={openPalette} />
          {/* The content scrolls inside itself, never the window: `relative` makes it the
              containing block of positioned descendants (screen-reader-only texts in wide tables,
              hidden inputs), which would otherwise widen the whole page. The extra room at the
              bottom lets the end of every screen scroll clear of the quick-access button. */}
          <main id="content" className="relative min-h-0 flex-1 overflow-auto p-8 pb-24">
            <Outlet />
          </main>
        </div>
      </div>
      <QuickAccessButton />
      {paletteOpen && <CommandPalette onClose={() => setPaletteOpen(false)} />}
    </div>
  );
}

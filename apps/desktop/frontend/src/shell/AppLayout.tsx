import { Outlet } from '@tanstack/react-router';
import { useCallback, useState } from 'react';
import { useInlineFileUploads } from '../lib/connectivity/inlineFiles';
import { useShortcuts } from '../lib/shortcuts';
import { QuickAccessButton } from '../lib/ui/QuickAccessButton';
import { CommandPalette } from './CommandPalette';
import { Sidebar } from './Sidebar';
import { TitleBar } from './TitleBar';
import { TopBar } from './TopBar';

/** The signed-in layout: title bar, sidebar, top bar and the current screen. */
export function AppLayout() {
  const [paletteOpen, setPaletteOpen] = useState(false);
  const openPalette = useCallback(() => setPaletteOpen(true), []);
  useShortcuts({ 'mod+k': openPalette });
  useInlineFileUploads();

  return (
    <div className="flex h-full flex-col bg-page text-fg">
      <TitleBar />
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <div className="flex min-w-0 flex-1 flex-col">
          <TopBar onOpenPalette={openPalette} />
          <main id="content" className="min-h-0 flex-1 overflow-auto p-8">
            <Outlet />
          </main>
        </div>
      </div>
      <QuickAccessButton />
      {paletteOpen && <CommandPalette onClose={() => setPaletteOpen(false)} />}
    </div>
  );
}

import { Minus, Square, X } from 'lucide-react';
import { lazy, Suspense, useEffect, useState } from 'react';
import {
  closeWindow,
  getPlatform,
  getSyncTables,
  hasDesktop,
  minimise,
  toggleMaximise,
} from '../lib/bridge';
import { ConnectionDot } from '../lib/connectivity/ConnectionDot';
import { SyncIndicator } from '../lib/connectivity/SyncIndicator';
import { syncIndicatorState } from '../lib/connectivity/syncSummary';
import { useSyncStatus } from '../lib/connectivity/useSyncStatus';
import { Logo, TITLE_BAR_CAPTION } from './identity';

const PendingChangesDrawer = lazy(() => import('../screens/sync/PendingChangesDrawer'));

const ignore = () => undefined;

/**
 * The frameless window's own title bar: drag area, caption, indicators and window buttons.
 * Signed out there is no sync to steer (the engine has no session to sync with), so only the
 * connection dot is shown; a sign-in alarm over the sign-in or setup page would only confuse.
 */
export function TitleBar({ signedIn = true }: { signedIn?: boolean }) {
  const [platform, setPlatform] = useState('windows');
  const [tables, setTables] = useState<string[]>([]);
  const [drawerOpen, setDrawerOpen] = useState(false);
  // One status poll feeds both indicators, so they always tell the same story.
  const { status } = useSyncStatus();
  const sync = syncIndicatorState(status);

  useEffect(() => {
    let active = true;
    getPlatform()
      .then((p) => active && typeof p === 'string' && setPlatform(p))
      .catch(ignore);
    getSyncTables()
      .then((t) => active && setTables(t))
      .catch(ignore);
    return () => {
      active = false;
    };
  }, []);

  const mac = platform === 'darwin';
  const indicators = (
    <div className="flex items-center gap-1 px-2">
      {signedIn && (
        <SyncIndicator onOpen={() => setDrawerOpen(true)} state={sync} syncing={status.syncing} />
      )}
      <ConnectionDot sync={signedIn && hasDesktop() ? sync : undefined} />
    </div>
  );

  return (
    <>
      <header
        data-testid="title-bar"
        className="window-drag relative flex h-12 shrink-0 items-center border-b border-line bg-surface text-sm text-fg select-none"
      >
        {mac ? (
          <>
            <div className="flex items-center gap-2 px-4">
              <MacButton
                colour="#ff5f57"
                label="Close"
                onClick={() => void closeWindow().catch(ignore)}
              />
              <MacButton
                colour="#febc2e"
                label="Minimise"
                onClick={() => void minimise().catch(ignore)}
              />
              <MacButton
                colour="#28c840"
                label="Maximise"
                onClick={() => void toggleMaximise().catch(ignore)}
              />
            </div>
            <div className="pointer-events-none absolute inset-x-0 text-center font-medium">
              {TITLE_BAR_CAPTION}
            </div>
            <div className="ml-auto">{indicators}</div>
          </>
        ) : (
          <>
            <div className="flex items-center gap-2 px-3">
              <Logo size="size-6" text="text-xs" />
              <span className="font-medium">{TITLE_BAR_CAPTION}</span>
            </div>
            <div className="ml-auto flex h-full items-center">
              {indicators}
              <WindowButton label="Minimise" onClick={() => void minimise().catch(ignore)}>
                <Minus aria-hidden="true" className="size-4" />
              </WindowButton>
              <WindowButton label="Maximise" onClick={() => void toggleMaximise().catch(ignore)}>
                <Square aria-hidden="true" className="size-3.5" />
              </WindowButton>
              <WindowButton label="Close" close onClick={() => void closeWindow().catch(ignore)}>
                <X aria-hidden="true" className="size-4" />
              </WindowButton>
            </div>
          </>
        )}
      </header>
      {drawerOpen && (
        <Suspense fallback={null}>
          <PendingChangesDrawer tables={tables} onClose={() => setDrawerOpen(false)} />
        </Suspense>
      )}
    </>
  );
}

function MacButton({
  colour,
  label,
  onClick,
}: {
  colour: string;
  label: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="size-3 rounded-full hover:opacity-80"
      style={{ backgroundColor: colour }}
    />
  );
}

function WindowButton({
  label,
  close = false,
  onClick,
  children,
}: {
  label: string;
  close?: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={`flex h-full w-12 items-center justify-center text-fg-2 ${
        close ? 'hover:bg-[#e81123] hover:text-white' : 'hover:bg-hover'
      }`}
    >
      {children}
    </button>
  );
}

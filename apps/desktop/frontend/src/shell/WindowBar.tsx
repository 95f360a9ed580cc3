import { Minus, Square, X } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { closeWindow, getPlatform, getSyncTables, minimise, toggleMaximise } from '../lib/bridge';
import { Logo, TITLE_BAR_CAPTION } from './identity';

const ignore = () => undefined;

/**
 * The frameless window's own bar: drag area, caption, the given indicators and the window
 * buttons, laid out for the platform. `onTables` receives the synchronised tables.
 */
export function WindowBar({
  indicators,
  onTables = ignore,
}: {
  indicators: ReactNode;
  onTables?: (tables: string[]) => void;
}) {
  const [platform, setPlatform] = useState('windows');

  // Asked once, when the bar is first drawn.
  useEffect(() => {
    let active = true;
    getPlatform()
      .then((p) => active && typeof p === 'string' && setPlatform(p))
      .catch(ignore);
    getSyncTables()
      .then((t) => active && onTables(t))
      .catch(ignore);
    return () => {
      active = false;
    };
  }, []);

  const mac = platform === 'darwin';
  const bar = <div className="flex items-center gap-1 px-2">{indicators}</div>;
  return (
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
          <div className="ml-auto">{bar}</div>
        </>
      ) : (
        <>
          <div className="flex items-center gap-2 px-3">
            <Logo size="size-6" text="text-xs" />
            <span className="font-medium">{TITLE_BAR_CAPTION}</span>
          </div>
          <div className="ml-auto flex h-full items-center">
            {bar}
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

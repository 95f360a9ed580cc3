import type { ReactNode } from 'react';
import { useFirstFrameGone } from '../router/firstFrame';
import { ConnectionDot } from '../lib/connectivity/ConnectionDot';
import { WindowBar } from './WindowBar';

/**
 * The signed-out layout: the title bar and the current sign-in page. The bar polls no sync
 * status: signed out it has none to show. Drawing it takes the window's first frame away.
 */
export function SignedOutFrame({ children }: { children: ReactNode }) {
  useFirstFrameGone();
  return (
    <div className="flex h-full flex-col bg-page text-fg">
      <WindowBar indicators={<ConnectionDot />} />
      <div className="min-h-0 flex-1 overflow-auto">{children}</div>
    </div>
  );
}

import { Outlet } from '@tanstack/react-router';
import { TitleBar } from './TitleBar';

/** The signed-out layout: the title bar and the current sign-in page. */
export function AuthShell() {
  return (
    <div className="flex h-full flex-col bg-page text-fg">
      <TitleBar signedIn={false} />
      <div className="min-h-0 flex-1 overflow-auto">
        <Outlet />
      </div>
    </div>
  );
}

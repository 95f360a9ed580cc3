import { Link } from '@tanstack/react-router';
import { LogOut, Settings, User } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { useMe, type UserRecord } from '../lib/session';
import { useSignOut } from './useSignOut';

export function avatarLetter(user: UserRecord | undefined): string {
  const first = user?.first_name?.trim();
  return first ? first.charAt(0).toUpperCase() : '?';
}

export function fullName(user: UserRecord | undefined): string {
  return [user?.first_name, user?.last_name].filter(Boolean).join(' ');
}

function Avatar({ user }: { user: UserRecord | undefined }) {
  return (
    <span
      aria-hidden="true"
      className="inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-accent/15 text-sm font-semibold text-accent"
    >
      {avatarLetter(user)}
    </span>
  );
}

/**
 * The user box with its account menu: in the sidebar's foot (name and e-mail beside the avatar
 * unless collapsed) and as the page header's account button.
 */
export function AccountMenu({
  variant,
  collapsed = false,
}: {
  variant: 'sidebar' | 'header';
  collapsed?: boolean;
}) {
  const user = useMe();
  const signOut = useSignOut();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const menuId = useId();

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const name = fullName(user);
  const email = user?.email ?? '';
  const showText = variant === 'sidebar' && !collapsed;
  const tooltip = showText ? undefined : email || 'Account';

  const itemClass =
    'flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-hover focus:bg-hover focus:outline-none';

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        aria-label={showText ? undefined : 'Account'}
        title={tooltip}
        onClick={() => setOpen((o) => !o)}
        className={`flex items-center gap-2 rounded-md p-1.5 text-left hover:bg-hover ${
          variant === 'sidebar' ? 'w-full' : ''
        }`}
      >
        <Avatar user={user} />
        {showText && (
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-medium text-fg">{name || 'Account'}</span>
            <span className="block truncate text-xs text-muted">{email}</span>
          </span>
        )}
      </button>
      {open && (
        <div
          id={menuId}
          role="menu"
          aria-label="Account"
          className={`absolute z-40 w-56 rounded-[var(--radius)] border border-line bg-raised p-1 text-fg shadow-xl ${
            variant === 'sidebar' ? 'bottom-full left-0 mb-2' : 'top-full right-0 mt-2'
          }`}
        >
          <div className="border-b border-line px-2 py-2">
            <div className="truncate text-sm font-medium">{name}</div>
            <div className="truncate text-xs text-muted">{email}</div>
          </div>
          <div className="pt-1">
            <Link
              to="/app/profile"
              role="menuitem"
              className={itemClass}
              onClick={() => setOpen(false)}
            >
              <User aria-hidden="true" className="size-4" /> Profile
            </Link>
            <Link
              to="/app/settings"
              role="menuitem"
              className={itemClass}
              onClick={() => setOpen(false)}
            >
              <Settings aria-hidden="true" className="size-4" /> Settings
            </Link>
            <button
              type="button"
              role="menuitem"
              className={`${itemClass} text-danger`}
              onClick={() => {
                setOpen(false);
                void signOut();
              }}
            >
              <LogOut aria-hidden="true" className="size-4" /> Log out
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

import { Link, useRouterState } from '@tanstack/react-router';
import { PanelLeftClose, PanelLeftOpen } from 'lucide-react';
import { useEffect, useState } from 'react';
import { isNavItemActive, visibleNavigation } from '../lib/navigation';
import { usePermissions } from '../lib/session';
import { AccountMenu } from './AccountMenu';
import { APP_NAME, Logo } from './identity';

export const SIDEBAR_KEY = 'velk-sidebar-collapsed';

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(SIDEBAR_KEY) === '1';
  } catch {
    return false;
  }
}

export function Sidebar() {
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const { can } = usePermissions();
  const path = useRouterState({ select: (s) => s.location.pathname });

  useEffect(() => {
    try {
      localStorage.setItem(SIDEBAR_KEY, collapsed ? '1' : '0');
    } catch {
      // Without storage the sidebar simply starts expanded next time.
    }
  }, [collapsed]);

  const sections = visibleNavigation(can);

  return (
    <aside
      aria-label="Sidebar"
      className={`flex shrink-0 flex-col border-r border-line bg-surface transition-[width] duration-200 ${
        collapsed ? 'w-16' : 'w-60'
      }`}
    >
      <div
        className={`flex items-center gap-2 px-3 ${collapsed ? 'flex-col justify-center py-3' : 'h-14'}`}
      >
        <Logo />
        {!collapsed && <span className="flex-1 truncate font-semibold text-fg">{APP_NAME}</span>}
        <button
          type="button"
          onClick={() => setCollapsed((c) => !c)}
          title={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          aria-expanded={!collapsed}
          className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg"
        >
          {collapsed ? (
            <PanelLeftOpen aria-hidden="true" className="size-4" />
          ) : (
            <PanelLeftClose aria-hidden="true" className="size-4" />
          )}
        </button>
      </div>
      <nav aria-label="Main" className="flex-1 overflow-y-auto px-2 pb-2">
        {sections.map((section, index) => (
          <div key={section.title ?? 'top'} className="mt-2">
            {section.title &&
              (collapsed ? (
                index > 0 && <div aria-hidden="true" className="mx-3 my-2 border-t border-line" />
              ) : (
                <div className="px-3 pt-2 pb-1 text-[11px] font-semibold tracking-wider text-muted uppercase">
                  {section.title}
                </div>
              ))}
            <ul>
              {section.items.map((item) => {
                const active = isNavItemActive(item.to, path);
                const Icon = item.icon;
                return (
                  <li key={item.to}>
                    <Link
                      to={item.to}
                      activeOptions={{ exact: true }}
                      title={collapsed ? item.label : undefined}
                      aria-label={collapsed ? item.label : undefined}
                      aria-current={active ? 'page' : undefined}
                      className={`flex items-center gap-3 rounded-md px-3 py-2 text-sm ${
                        active
                          ? 'bg-accent/10 font-medium text-accent'
                          : 'text-fg-2 hover:bg-hover hover:text-fg'
                      } ${collapsed ? 'justify-center px-0' : ''}`}
                    >
                      <Icon aria-hidden="true" className="size-4 shrink-0" />
                      {!collapsed && <span className="truncate">{item.label}</span>}
                    </Link>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </nav>
      <div className="border-t border-line p-2">
        <AccountMenu variant="sidebar" collapsed={collapsed} />
      </div>
    </aside>
  );
}

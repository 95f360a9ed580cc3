import { useQueryClient } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import {
  Bell,
  Moon,
  RefreshCw,
  Sun,
  TrendingDown,
  TrendingUp,
  type LucideIcon,
} from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { AccountMenu } from '../../shell/AccountMenu';
import { formatNumber } from '../format/locale';
import { useTheme } from '../theme/ThemeProvider';

export type StatColour = 'accent' | 'success' | 'warning' | 'danger';

export interface PageStat {
  label: string;
  value: number | string;
  trend?: { direction: 'up' | 'down'; percent: number };
  icon?: LucideIcon;
  colour?: StatColour;
}

const STAT_TINT: Record<StatColour, string> = {
  accent: 'bg-accent/10 text-accent',
  success: 'bg-success/10 text-success',
  warning: 'bg-warning/10 text-warning',
  danger: 'bg-danger/10 text-danger',
};

export interface PageHeaderProps {
  title: string;
  description?: ReactNode;
  actions?: ReactNode;
  stats?: PageStat[];
}

const iconButton =
  'inline-flex size-9 items-center justify-center rounded-[var(--radius)] border border-line text-fg-2 hover:bg-hover hover:text-fg';

/** The header of every signed-in screen. */
export function PageHeader({ title, description, actions, stats }: PageHeaderProps) {
  const client = useQueryClient();
  const { theme, setTheme } = useTheme();
  const [spinning, setSpinning] = useState(false);

  useEffect(() => {
    if (!spinning) return;
    const t = setTimeout(() => setSpinning(false), 600);
    return () => clearTimeout(t);
  }, [spinning]);

  return (
    <div className="mb-6">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="min-w-0">
          <h1 className="font-[family-name:var(--font-display)] text-2xl font-semibold text-fg">
            {title}
          </h1>
          {description && <p className="mt-1 text-sm text-fg-2">{description}</p>}
        </div>
        <div className="flex items-center gap-2">
          <button
            type="button"
            className={iconButton}
            title="Refresh"
            aria-label="Refresh"
            onClick={() => {
              setSpinning(true);
              void client.invalidateQueries();
            }}
          >
            <RefreshCw aria-hidden="true" className={`size-4 ${spinning ? 'animate-spin' : ''}`} />
          </button>
          <button
            type="button"
            className={iconButton}
            title="Toggle theme"
            aria-label="Toggle theme"
            onClick={() => setTheme(theme === 'dark' ? 'light' : 'dark')}
          >
            {theme === 'dark' ? (
              <Sun aria-hidden="true" className="size-4" />
            ) : (
              <Moon aria-hidden="true" className="size-4" />
            )}
          </button>
          {actions}
          <Link
            to="/app/system/notifications"
            className={iconButton}
            title="Notifications"
            aria-label="Notifications"
          >
            <Bell aria-hidden="true" className="size-4" />
          </Link>
          <AccountMenu variant="header" />
        </div>
      </div>
      {stats && stats.length > 0 && (
        <div className="mt-6 grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-4">
          {stats.map((stat) => (
            <StatCard key={stat.label} stat={stat} />
          ))}
        </div>
      )}
    </div>
  );
}

function StatCard({ stat }: { stat: PageStat }) {
  const Icon = stat.icon;
  const value = typeof stat.value === 'number' ? formatNumber(stat.value) : stat.value;
  return (
    <div className="flex items-center justify-between rounded-[var(--radius)] border border-line bg-surface p-4">
      <div>
        <div className="text-xs font-medium text-muted">{stat.label}</div>
        <div className="mt-1 text-2xl font-semibold text-fg tabular">{value}</div>
        {stat.trend && (
          <div
            className={`mt-1 flex items-center gap-1 text-xs ${
              stat.trend.direction === 'up' ? 'text-success' : 'text-danger'
            }`}
          >
            {stat.trend.direction === 'up' ? (
              <TrendingUp aria-hidden="true" className="size-3" />
            ) : (
              <TrendingDown aria-hidden="true" className="size-3" />
            )}
            {stat.trend.percent}%
          </div>
        )}
      </div>
      {Icon && (
        <div
          className={`flex size-10 items-center justify-center rounded-lg ${STAT_TINT[stat.colour ?? 'accent']}`}
        >
          <Icon aria-hidden="true" className="size-5" />
        </div>
      )}
    </div>
  );
}

import { Link } from '@tanstack/react-router';
import {
  Activity,
  Bell,
  Briefcase,
  CalendarClock,
  Gauge,
  HardDrive,
  HeartPulse,
  LayoutDashboard,
  MessageSquare,
  Shield,
  Users,
  type LucideIcon,
} from 'lucide-react';
import { PageHeader } from '../../lib/ui/PageHeader';

interface HubTile {
  to: string;
  title: string;
  description: string;
  icon: LucideIcon;
}

export const HUB_TILES: HubTile[] = [
  { to: '/app/system/health', title: 'System Health', description: 'Database, cache, jobs & email status', icon: HeartPulse },
  { to: '/app/system/performance', title: 'Performance', description: 'Latency, traffic, errors & saturation', icon: Gauge },
  { to: '/app/system/security', title: 'Security', description: 'Bans, rate limits & recent threats', icon: Shield },
  { to: '/app/system/files', title: 'File Storage', description: 'Everything uploaded across your app', icon: HardDrive },
  { to: '/app/system/jobs', title: 'Background Jobs', description: 'Async queue — email, images, cleanup', icon: Briefcase },
  { to: '/app/system/cron', title: 'Cron Schedules', description: 'Recurring scheduled tasks', icon: CalendarClock },
  { to: '/app/system/activity', title: 'User Activity', description: 'Audit log across the platform', icon: Activity },
  { to: '/app/system/support', title: 'Support', description: 'Tickets & conversations', icon: MessageSquare },
  { to: '/app/system/notifications', title: 'Notifications', description: 'System & security alerts', icon: Bell },
  { to: '/app/system/users', title: 'Users', description: 'Manage accounts & roles', icon: Users },
  { to: '/app/system/dashboard-settings', title: 'Dashboard settings', description: 'Customize your dashboard widgets', icon: LayoutDashboard },
]; // prettier-ignore

export default function SystemHub() {
  return (
    <>
      <PageHeader title="System" description="Operate, observe and administer your app." />
      <nav aria-label="System" className="grid grid-cols-1 gap-4 sm:grid-cols-2 xl:grid-cols-3">
        {HUB_TILES.map(({ to, title, description, icon: Icon }) => (
          <Link
            key={to}
            to={to}
            className="group flex items-start gap-3 rounded-[var(--radius)] border border-line bg-surface p-4 transition-colors hover:border-accent/50 hover:bg-hover focus-visible:outline-2 focus-visible:outline-accent"
          >
            <span className="flex size-10 shrink-0 items-center justify-center rounded-lg bg-accent/12 text-accent">
              <Icon aria-hidden="true" className="size-5" />
            </span>
            <span className="min-w-0">
              <span className="block text-sm font-semibold text-fg">{title}</span>
              <span className="mt-0.5 block text-xs text-muted">{description}</span>
            </span>
          </Link>
        ))}
      </nav>
    </>
  );
}

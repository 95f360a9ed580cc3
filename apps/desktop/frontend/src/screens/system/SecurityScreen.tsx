import { Ban, Gauge, ShieldAlert, ShieldCheck, Timer } from 'lucide-react';
import type { ReactNode } from 'react';
import { PageHeader } from '../../lib/ui/PageHeader';
import { relative, relativeEither } from './format';
import { systemKeys } from './keys';
import { dataOrSelf, num, obj, objList, optNum, str, useServerRead } from './read';
import { EmptyState, Loading, Panel, StatCard, StatGrid } from './ui';

interface SecuritySummary {
  banned_ips_now: number;
  auto_bans_24h: number;
  rate_limited_last_hour: number;
  active_bans: { ip: string; reason: string; level?: number; expires_at: string }[];
  rate_limit_hits_5min: { ip: string; hits: number; last_hit: string }[];
  recent_threats: {
    id: string;
    type: string;
    ip: string;
    description: string;
    created_at: string;
  }[];
}

const NO_SUMMARY: SecuritySummary = {
  banned_ips_now: 0,
  auto_bans_24h: 0,
  rate_limited_last_hour: 0,
  active_bans: [],
  rate_limit_hits_5min: [],
  recent_threats: [],
};

function pickSummary(body: unknown): SecuritySummary {
  const d = obj(dataOrSelf(body));
  return {
    banned_ips_now: num(d.banned_ips_now),
    auto_bans_24h: num(d.auto_bans_24h),
    rate_limited_last_hour: num(d.rate_limited_last_hour),
    active_bans: objList(d.active_bans).map((b) => ({
      ip: str(b.ip),
      reason: str(b.reason),
      level: optNum(b.level),
      expires_at: str(b.expires_at),
    })),
    rate_limit_hits_5min: objList(d.rate_limit_hits_5min).map((h) => ({
      ip: str(h.ip),
      hits: num(h.hits),
      last_hit: str(h.last_hit),
    })),
    recent_threats: objList(d.recent_threats).map((t, i) => ({
      id: str(t.id) || String(i),
      type: str(t.type),
      ip: str(t.ip),
      description: str(t.description),
      created_at: str(t.created_at),
    })),
  };
}

const POLICY = [
  '1st offence · 5 hours',
  '2nd offence · 8 hours',
  '3rd offence · 24 hours',
  '4th+ offence · 7 days',
];

export default function SecurityScreen() {
  const summary = useServerRead({
    key: systemKeys.security,
    path: '/admin/security/summary',
    pick: pickSummary,
    fallback: NO_SUMMARY,
    intervalMs: 60_000,
  });
  const s = summary.data ?? NO_SUMMARY;
  const loading = summary.data === undefined;

  return (
    <>
      <PageHeader title="Security" description="Bans, rate limits & recent threats" />
      <StatGrid columns={3}>
        <StatCard
          label="Banned IPs now"
          value={s.banned_ips_now}
          icon={Ban}
          tone={s.banned_ips_now > 0 ? 'danger' : 'default'}
        />
        <StatCard
          label="Auto-bans (24h)"
          value={s.auto_bans_24h}
          icon={ShieldAlert}
          tone={s.auto_bans_24h > 0 ? 'warning' : 'default'}
        />
        <StatCard
          label="Rate-limited (1h)"
          value={s.rate_limited_last_hour}
          icon={Gauge}
          tone={s.rate_limited_last_hour > 0 ? 'warning' : 'default'}
        />
      </StatGrid>

      <div className="mb-6 rounded-[var(--radius)] border border-accent/30 bg-accent/6 p-4">
        <div className="flex items-start gap-3">
          <ShieldCheck aria-hidden="true" className="mt-0.5 size-5 shrink-0 text-accent" />
          <div>
            <h2 className="text-sm font-semibold text-fg">Escalating auto-ban policy</h2>
            <p className="mt-0.5 text-xs text-fg-2">
              Repeat offenders are banned for progressively longer.
            </p>
            <ul className="mt-3 flex flex-wrap gap-2">
              {POLICY.map((step) => (
                <li
                  key={step}
                  className="rounded-full border border-line bg-page px-2.5 py-0.5 text-xs text-fg-2"
                >
                  {step}
                </li>
              ))}
            </ul>
          </div>
        </div>
      </div>

      <div className="grid grid-cols-1 gap-4 xl:grid-cols-3">
        <Panel title="Active IP bans">
          <Rows loading={loading} empty="No active bans." icon={Ban}>
            {s.active_bans.map((b, i) => (
              <li key={`${b.ip}-${i}`} className="flex items-center gap-2 py-2">
                <div className="min-w-0 flex-1">
                  <p className="truncate font-mono text-xs text-fg">{b.ip}</p>
                  <p className="truncate text-xs text-muted">{b.reason}</p>
                </div>
                {b.level !== undefined && (
                  <span className="rounded-full bg-danger/12 px-2 text-[11px] font-medium text-danger">
                    L{b.level}
                  </span>
                )}
                <span className="shrink-0 text-xs text-muted" title={b.expires_at}>
                  {relativeEither(b.expires_at)}
                </span>
              </li>
            ))}
          </Rows>
        </Panel>
        <Panel title="Rate-limit hits" description="Last 5 minutes">
          <Rows loading={loading} empty="No rate-limit hits." icon={Timer}>
            {s.rate_limit_hits_5min.map((h, i) => (
              <li key={`${h.ip}-${i}`} className="flex items-center gap-2 py-2">
                <span className="min-w-0 flex-1 truncate font-mono text-xs text-fg">{h.ip}</span>
                <span className="rounded-full bg-warning/12 px-2 text-[11px] font-medium text-warning">
                  {h.hits} hits
                </span>
                <span className="shrink-0 text-xs text-muted">{relative(h.last_hit)}</span>
              </li>
            ))}
          </Rows>
        </Panel>
        <Panel title="Recent threats">
          <Rows loading={loading} empty="No threats detected." icon={ShieldCheck}>
            {s.recent_threats.map((t) => (
              <li key={t.id} className="py-2">
                <div className="flex items-center justify-between gap-2">
                  <span className="truncate text-sm font-medium text-fg">{t.type}</span>
                  <span className="shrink-0 text-xs text-muted">{relative(t.created_at)}</span>
                </div>
                <p className="truncate text-xs text-muted">
                  {t.ip} · {t.description}
                </p>
              </li>
            ))}
          </Rows>
        </Panel>
      </div>
    </>
  );
}

function Rows({
  loading,
  empty,
  icon,
  children,
}: {
  loading: boolean;
  empty: string;
  icon: typeof Ban;
  children: ReactNode[];
}) {
  if (loading) return <Loading />;
  if (children.length === 0) return <EmptyState icon={icon} title={empty} />;
  return <ul className="divide-y divide-line">{children}</ul>;
}

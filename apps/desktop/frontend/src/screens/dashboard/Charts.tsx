import { useId } from 'react';
import {
  Area,
  AreaChart,
  CartesianGrid,
  Cell,
  Pie,
  PieChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts';
import type { DayPoint, Slice } from './dashboardData';

const tooltipStyle = {
  background: 'var(--bg-elevated)',
  border: '1px solid var(--border)',
  borderRadius: 8,
  color: 'var(--text-foreground)',
  fontSize: 12,
};

/** Events per day as an area in the accent colour, fading to nothing, over a dashed grid. */
export function ActivityChart({ points, accent }: { points: DayPoint[]; accent: string }) {
  const fill = useId().replace(/:/g, '');
  return (
    <div className="h-56 w-full" role="img" aria-label="Events per day, past 7 days">
      <ResponsiveContainer
        width="100%"
        height="100%"
        initialDimension={{ width: 480, height: 224 }}
      >
        <AreaChart data={points} margin={{ top: 8, right: 8, bottom: 0, left: -16 }}>
          <defs>
            <linearGradient id={fill} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor={accent} stopOpacity={0.35} />
              <stop offset="100%" stopColor={accent} stopOpacity={0} />
            </linearGradient>
          </defs>
          <CartesianGrid strokeDasharray="3 3" stroke="var(--border)" vertical={false} />
          <XAxis dataKey="day" tickLine={false} axisLine={false} fontSize={12} />
          <YAxis allowDecimals={false} tickLine={false} axisLine={false} fontSize={12} />
          <Tooltip contentStyle={tooltipStyle} />
          <Area
            type="monotone"
            dataKey="count"
            name="Events"
            stroke={accent}
            strokeWidth={2}
            fill={`url(#${fill})`}
            isAnimationActive={false}
          />
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}

/** The severity ring and its legend. */
export function SeverityRing({ slices }: { slices: Slice[] }) {
  return (
    <div>
      <div className="h-40 w-full" role="img" aria-label="Severity mix, past 24 hours">
        <ResponsiveContainer
          width="100%"
          height="100%"
          initialDimension={{ width: 240, height: 160 }}
        >
          <PieChart>
            <Pie
              data={slices}
              dataKey="value"
              nameKey="name"
              innerRadius={40}
              outerRadius={70}
              paddingAngle={2}
              stroke="none"
              isAnimationActive={false}
            >
              {slices.map((s) => (
                <Cell key={s.name} fill={s.colour} />
              ))}
            </Pie>
            <Tooltip contentStyle={tooltipStyle} />
          </PieChart>
        </ResponsiveContainer>
      </div>
      <ul className="mt-3 space-y-1.5 text-sm" aria-label="Severity legend">
        {slices.map((s) => (
          <li key={s.name} className="flex items-center gap-2">
            <span
              aria-hidden="true"
              className="size-2.5 rounded-full"
              style={{ background: s.colour }}
            />
            <span className="flex-1 text-fg-2">{s.name}</span>
            <span className="font-medium text-fg tabular">{s.value}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

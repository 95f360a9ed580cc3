// The owner's section of the dashboard: money in the bank, what is owed both ways, how the month
// and the year are going, and the invoices that fall due soon.
import { Link } from '@tanstack/react-router';
import { CalendarClock, HandCoins, Landmark, ReceiptText, TrendingUp } from 'lucide-react';
import type { ReactNode } from 'react';
import { ago, formatDate } from '../../lib/format/dates';
import { formatMoney } from '../../lib/format/money';
import type { BusinessView } from './businessData';
import {
  daysBetween,
  DUE_SOON_DAYS,
  type BusinessFigures,
  type PeriodFigures,
} from './businessFigures';

function sourceText(view: BusinessView): string {
  if (view.state !== 'ready') return 'Loading…';
  if (view.source === 'reports') return 'From the reports, computed live from the ledger';
  const age = view.syncedAt ? ago(view.syncedAt) : '';
  return age
    ? `Offline: from your local copy, last synchronised ${age}`
    : 'Offline: from your local copy, not yet synchronised';
}

function Figure({
  label,
  icon: Icon,
  to,
  children,
}: {
  label: string;
  icon: typeof Landmark;
  to?: string;
  children: ReactNode;
}) {
  const box =
    'flex min-w-0 flex-col gap-1 rounded-[var(--radius)] border border-line bg-surface p-4';
  const body = (
    <>
      <div className="flex items-center gap-2 text-xs font-medium tracking-wide text-muted uppercase">
        <Icon aria-hidden="true" className="size-4 shrink-0" />
        <span className="truncate">{label}</span>
      </div>
      {children}
    </>
  );
  return to ? (
    <Link to={to} className={`${box} hover:border-accent/40`} data-testid={`figure-${label}`}>
      {body}
    </Link>
  ) : (
    <div className={box} data-testid={`figure-${label}`}>
      {body}
    </div>
  );
}

// Amounts wrap rather than being cut: a figure nobody can read is worse than a taller card.
const big = 'text-lg font-semibold text-fg tabular [overflow-wrap:anywhere]';

function Owed({ total, overdue, currency }: { total: number; overdue: number; currency: string }) {
  return (
    <>
      <div className={big}>{formatMoney({ amount: total, currency })}</div>
      <div className={`text-xs ${overdue > 0 ? 'text-danger' : 'text-muted'}`}>
        {overdue > 0 ? `${formatMoney({ amount: overdue, currency })} overdue` : 'Nothing overdue'}
      </div>
    </>
  );
}

function Period({ figures, currency }: { figures: PeriodFigures; currency: string }) {
  const loss = figures.profit < 0;
  return (
    <>
      <div className={`${big} ${loss ? 'text-danger' : ''}`}>
        {formatMoney({ amount: figures.profit, currency })}
      </div>
      <div className="text-xs text-muted">{loss ? 'Loss' : 'Profit'}</div>
      <dl className="mt-1 grid grid-cols-[auto_1fr] gap-x-3 text-xs text-fg-2">
        <dt>Income</dt>
        <dd className="text-right tabular [overflow-wrap:anywhere]">
          {formatMoney({ amount: figures.income, currency })}
        </dd>
        <dt>Expenses</dt>
        <dd className="text-right tabular [overflow-wrap:anywhere]">
          {formatMoney({ amount: figures.expenses, currency })}
        </dd>
      </dl>
    </>
  );
}

function dueText(due: string, today: string): string {
  const days = daysBetween(today, due);
  if (days <= 0) return 'due today';
  return days === 1 ? 'due tomorrow' : `due in ${days} days`;
}

function DueSoon({ figures, today }: { figures: BusinessFigures; today: string }) {
  if (figures.dueSoon.length === 0) {
    return (
      <p className="text-sm text-fg-2">No invoices fall due in the next {DUE_SOON_DAYS} days.</p>
    );
  }
  return (
    <ul className="divide-y divide-line-subtle">
      {figures.dueSoon.map((inv) => (
        <li key={inv.id} className="flex items-center gap-3 py-2 text-sm">
          <Link
            to={`/app/invoices/${inv.id}/edit`}
            className="shrink-0 font-medium text-accent hover:underline"
          >
            {inv.number || 'Invoice'}
          </Link>
          <span className="min-w-0 flex-1 truncate text-fg-2" title={inv.contact}>
            {inv.contact}
          </span>
          <span className="shrink-0 text-xs text-muted" title={formatDate(inv.due_date)}>
            {dueText(inv.due_date, today)}
          </span>
          <span className="w-32 shrink-0 text-right tabular text-fg">
            {formatMoney({ amount: inv.outstanding, currency: figures.currency })}
          </span>
        </li>
      ))}
    </ul>
  );
}

export function BusinessPanel({ view, today }: { view: BusinessView; today: string }) {
  const offline = view.state === 'ready' && view.source === 'local';
  return (
    <section
      aria-label="Your business"
      className="rounded-[var(--radius)] border border-line bg-surface-2/40 p-5"
    >
      <div className="flex flex-wrap items-baseline justify-between gap-2">
        <h2 className="text-base font-semibold text-fg">Your business</h2>
        <p
          className={`text-sm ${offline ? 'text-warning' : 'text-fg-2'}`}
          data-testid="business-source"
        >
          {sourceText(view)}
        </p>
      </div>
      {view.state === 'ready' && (
        <div className="mt-4 space-y-4">
          <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3 2xl:grid-cols-5">
            <Figure label="Cash and bank" icon={Landmark} to="/app/reports">
              <div className={big}>
                {formatMoney({ amount: view.figures.cash, currency: view.figures.currency })}
              </div>
              <div className="text-xs text-muted">Balance today</div>
            </Figure>
            <Figure label="Receivables" icon={HandCoins} to="/app/invoices">
              <Owed {...view.figures.receivables} currency={view.figures.currency} />
            </Figure>
            <Figure label="Payables" icon={ReceiptText} to="/app/bills">
              <Owed {...view.figures.payables} currency={view.figures.currency} />
            </Figure>
            <Figure label="This month" icon={TrendingUp}>
              <Period figures={view.figures.month} currency={view.figures.currency} />
            </Figure>
            <Figure label="This year" icon={TrendingUp}>
              <Period figures={view.figures.year} currency={view.figures.currency} />
            </Figure>
          </div>
          <div className="rounded-[var(--radius)] border border-line bg-surface p-4">
            <h3 className="mb-2 flex items-center gap-2 text-sm font-semibold text-fg">
              <CalendarClock aria-hidden="true" className="size-4" />
              Invoices due soon
            </h3>
            <DueSoon figures={view.figures} today={today} />
          </div>
        </div>
      )}
    </section>
  );
}

// The laid-out answers of the six reports. Amounts are minor units of the answer's currency.
import { AlertTriangle } from 'lucide-react';
import type { ReactNode } from 'react';
import { formatMoney } from '../../lib/format/money';
import {
  AGING_COLUMNS,
  agingColumn,
  ledgerDescription,
  type Aging,
  type BalanceSheet,
  type GeneralLedger,
  type ProfitAndLoss,
  type ReportLine,
  type TrialBalance,
} from './reportLogic';

const table = 'w-full border-collapse text-sm';
const head = 'border-b border-line px-3 py-2 text-left text-xs font-medium text-muted';
const headRight = `${head} text-right`;
const cell = 'border-b border-line-subtle px-3 py-1.5 text-fg';
const amountCell = `${cell} tabular text-right whitespace-nowrap`;
const boldRow = 'font-semibold';

/** An amount cell; with `blankZero` a zero shows as an empty cell. */
function Amount({
  value,
  currency,
  blankZero = false,
  className = '',
}: {
  value: number;
  currency: string;
  blankZero?: boolean;
  className?: string;
}) {
  return (
    <td className={`${amountCell} ${className}`}>
      {blankZero && value === 0 ? '' : formatMoney({ amount: value, currency })}
    </td>
  );
}

function OutOfBalance({ children }: { children: ReactNode }) {
  return (
    <div
      role="alert"
      className="mb-3 flex items-center gap-2 rounded-[var(--radius)] border border-danger/30 bg-danger/10 px-3 py-2 text-sm text-danger"
    >
      <AlertTriangle aria-hidden="true" className="size-4 shrink-0" />
      {children}
    </div>
  );
}

function Frame({ children, minWidth }: { children: ReactNode; minWidth?: number }) {
  return (
    <div className="relative overflow-x-auto rounded-[var(--radius)] border border-line bg-surface">
      <div style={minWidth ? { minWidth } : undefined}>{children}</div>
    </div>
  );
}

export function TrialBalanceView({ report }: { report: TrialBalance }) {
  const c = report.currency;
  return (
    <>
      {!report.balanced && (
        <OutOfBalance>Debits and credits differ: the books are out of balance.</OutOfBalance>
      )}
      <Frame>
        <table className={table}>
          <thead>
            <tr>
              <th className={head}>Code</th>
              <th className={head}>Account</th>
              <th className={headRight}>Debit</th>
              <th className={headRight}>Credit</th>
            </tr>
          </thead>
          <tbody>
            {report.rows.length === 0 ? (
              <tr>
                <td colSpan={4} className={`${cell} text-muted`}>
                  Nothing posted on or before {report.as_of}.
                </td>
              </tr>
            ) : (
              report.rows.map((row, i) => (
                <tr key={row.account_id || i}>
                  <td className={`${cell} font-mono text-xs`}>{row.code}</td>
                  <td className={cell}>{row.name}</td>
                  <Amount value={row.debit} currency={c} blankZero />
                  <Amount value={row.credit} currency={c} blankZero />
                </tr>
              ))
            )}
            <tr className={boldRow}>
              <td className={cell} colSpan={2}>
                Total
              </td>
              <Amount value={report.total_debit} currency={c} />
              <Amount value={report.total_credit} currency={c} />
            </tr>
          </tbody>
        </table>
      </Frame>
    </>
  );
}

/** Two-column statement rows: a title row, indented lines, and bold totals. */
function TitleRow({ children }: { children: ReactNode }) {
  return (
    <tr>
      <th colSpan={2} scope="rowgroup" className={`${cell} pt-4 text-left font-semibold`}>
        {children}
      </th>
    </tr>
  );
}

function LineRows({ lines, currency }: { lines: ReportLine[]; currency: string }) {
  return (
    <>
      {lines.map((l, i) => (
        <tr key={l.account_id || i}>
          <td className={`${cell} pl-8`}>
            {l.code} {l.name}
          </td>
          <Amount value={l.amount} currency={currency} />
        </tr>
      ))}
    </>
  );
}

function StatementTotalRow({
  label,
  value,
  currency,
  className = '',
}: {
  label: string;
  value: number;
  currency: string;
  className?: string;
}) {
  return (
    <tr className={boldRow}>
      <td className={cell}>{label}</td>
      <Amount value={value} currency={currency} className={className} />
    </tr>
  );
}

function StatementTable({ children }: { children: ReactNode }) {
  return (
    <Frame>
      <table className={table}>
        <thead className="sr-only">
          <tr>
            <th>Account</th>
            <th>Amount</th>
          </tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </Frame>
  );
}

export function ProfitAndLossView({ report }: { report: ProfitAndLoss }) {
  const c = report.currency;
  const loss = report.net_profit < 0;
  return (
    <StatementTable>
      <TitleRow>Income</TitleRow>
      <LineRows lines={report.income} currency={c} />
      <StatementTotalRow label="Total income" value={report.total_income} currency={c} />
      {report.cost_of_sales.length > 0 && (
        <>
          <TitleRow>Cost of sales</TitleRow>
          <LineRows lines={report.cost_of_sales} currency={c} />
          <StatementTotalRow
            label="Total cost of sales"
            value={report.total_cost_of_sales}
            currency={c}
          />
        </>
      )}
      <StatementTotalRow label="Gross profit" value={report.gross_profit} currency={c} />
      <TitleRow>Expenses</TitleRow>
      <LineRows lines={report.expenses} currency={c} />
      <StatementTotalRow label="Total expenses" value={report.total_expenses} currency={c} />
      <StatementTotalRow
        label={loss ? 'Net loss' : 'Net profit'}
        value={report.net_profit}
        currency={c}
        className={loss ? 'text-danger' : ''}
      />
    </StatementTable>
  );
}

export function BalanceSheetView({ report }: { report: BalanceSheet }) {
  const c = report.currency;
  return (
    <>
      {!report.balanced && (
        <OutOfBalance>
          Assets do not equal liabilities plus equity: the books are out of balance.
        </OutOfBalance>
      )}
      <StatementTable>
        <TitleRow>Assets</TitleRow>
        <LineRows lines={report.assets} currency={c} />
        <StatementTotalRow label="Total assets" value={report.total_assets} currency={c} />
        <TitleRow>Liabilities</TitleRow>
        <LineRows lines={report.liabilities} currency={c} />
        <StatementTotalRow
          label="Total liabilities"
          value={report.total_liabilities}
          currency={c}
        />
        <TitleRow>Equity</TitleRow>
        <LineRows lines={report.equity} currency={c} />
        <tr>
          <td className={`${cell} pl-8`}>Current earnings (not yet closed)</td>
          <Amount value={report.current_earnings} currency={c} />
        </tr>
        <StatementTotalRow label="Total equity" value={report.total_equity} currency={c} />
        <StatementTotalRow
          label="Total liabilities and equity"
          value={report.total_liabilities + report.total_equity}
          currency={c}
        />
      </StatementTable>
    </>
  );
}

export function GeneralLedgerView({ report }: { report: GeneralLedger }) {
  const c = report.currency;
  return (
    <Frame minWidth={720}>
      <table className={table}>
        <thead>
          <tr>
            <th className={head}>Date</th>
            <th className={head}>Reference</th>
            <th className={head}>Description</th>
            <th className={headRight}>Debit</th>
            <th className={headRight}>Credit</th>
            <th className={headRight}>Balance</th>
          </tr>
        </thead>
        <tbody>
          <tr className={boldRow}>
            <td className={`${cell} whitespace-nowrap`}>{report.from}</td>
            <td className={cell} />
            <td className={cell}>Opening balance</td>
            <td className={cell} />
            <td className={cell} />
            <Amount value={report.opening} currency={c} />
          </tr>
          {report.lines.map((l, i) => (
            <tr key={`${l.entry_id}-${i}`}>
              <td className={`${cell} whitespace-nowrap`}>{l.date}</td>
              <td className={cell}>{l.reference}</td>
              <td className={cell}>{ledgerDescription(l)}</td>
              <Amount value={l.debit} currency={c} blankZero />
              <Amount value={l.credit} currency={c} blankZero />
              <Amount value={l.balance} currency={c} />
            </tr>
          ))}
          <tr className={boldRow}>
            <td className={`${cell} whitespace-nowrap`}>{report.to}</td>
            <td className={cell} />
            <td className={cell}>Closing balance ({report.normal} side)</td>
            <Amount value={report.total_debit} currency={c} />
            <Amount value={report.total_credit} currency={c} />
            <Amount value={report.closing} currency={c} />
          </tr>
        </tbody>
      </table>
    </Frame>
  );
}

export function AgingView({ report }: { report: Aging }) {
  const c = report.currency;
  const columns = Array.from({ length: AGING_COLUMNS }, (_, i) => i);
  return (
    <Frame minWidth={760}>
      <table className={table}>
        <thead>
          <tr>
            <th className={head}>{report.kind === 'payables' ? 'Supplier' : 'Customer'}</th>
            {report.labels.map((label, i) => (
              <th key={i} className={headRight}>
                {label}
              </th>
            ))}
            <th className={headRight}>Total</th>
          </tr>
        </thead>
        <tbody>
          {report.rows.length === 0 ? (
            <tr>
              <td colSpan={AGING_COLUMNS + 2} className={`${cell} text-muted`}>
                Nothing outstanding.
              </td>
            </tr>
          ) : (
            report.rows.map((row, r) => (
              <AgingContact key={row.contact_id || r} row={row} currency={c} columns={columns} />
            ))
          )}
          <tr className={boldRow}>
            <td className={cell}>Total</td>
            {columns.map((i) => (
              <Amount key={i} value={report.buckets[i]} currency={c} />
            ))}
            <Amount value={report.total} currency={c} />
          </tr>
        </tbody>
      </table>
    </Frame>
  );
}

function AgingContact({
  row,
  currency,
  columns,
}: {
  row: Aging['rows'][number];
  currency: string;
  columns: number[];
}) {
  return (
    <>
      <tr className={boldRow}>
        <td className={`${cell} min-w-48`}>{row.name}</td>
        {columns.map((i) => (
          <Amount key={i} value={row.buckets[i]} currency={currency} blankZero />
        ))}
        <Amount value={row.total} currency={currency} />
      </tr>
      {row.documents.map((doc, d) => {
        const column = agingColumn(doc.days_overdue);
        return (
          <tr key={doc.id || d} data-aging-column={column}>
            <td className={`${cell} pl-8 whitespace-nowrap`}>
              {doc.number} <span className="text-muted">due {doc.due_date}</span>
            </td>
            {columns.map((i) => (
              <Amount
                key={i}
                value={i === column ? doc.outstanding : 0}
                currency={currency}
                blankZero
              />
            ))}
            <Amount value={doc.outstanding} currency={currency} />
          </tr>
        );
      })}
    </>
  );
}

// The account's latest statement imports, each with a way to take it back while none of its
// lines is matched or reconciled: a statement imported into the wrong account, or twice under
// different names, would otherwise stay among the lines to reconcile for good.
import { Trash2 } from 'lucide-react';
import { apiClient } from '../../lib/api';
import { useConfirm } from '../../lib/confirm';
import { formatDate } from '../../lib/format/dates';
import { buttonClass } from '../../lib/ui/form';
import { useImports, type Act } from './bankData';
import { importInUse, linesText, removedText, type StatementImport } from './bankLogic';

export function RecentImports({
  accountId,
  busy,
  act,
}: {
  accountId: string;
  busy: boolean;
  act: Act;
}) {
  const imports = useImports(accountId);
  const ask = useConfirm();
  const list = imports.data ?? [];
  if (list.length === 0) return null;

  const remove = async (imp: StatementImport) => {
    const ok = await ask({
      title: 'Remove this statement?',
      message: `The ${imp.lines === 1 ? 'line' : `${imp.lines} lines`} imported from ${
        imp.file_name || 'this file'
      } will be taken off the account's statement lines. Importing the file again brings them back.`,
      confirmLabel: 'Remove statement',
      danger: true,
    });
    if (!ok) return;
    await act(async () => {
      const answer = await apiClient.delete(`/bank/imports/${imp.id}`);
      return removedText(imp, Number(answer.data?.data?.removed ?? imp.lines));
    });
  };

  return (
    <section aria-label="Recent imports" className="mt-4 border-t border-line pt-3">
      <h3 className="mb-2 text-sm font-medium text-fg">Recent imports</h3>
      <ul className="divide-y divide-line text-sm">
        {list.map((imp) => {
          const inUse = importInUse(imp);
          return (
            <li key={imp.id} className="flex flex-wrap items-center gap-x-3 gap-y-1 py-2">
              <span className="min-w-0 flex-1 truncate" title={imp.file_name}>
                {imp.file_name || 'Statement file'}
              </span>
              <span className="text-fg-2">{linesText(imp.lines)}</span>
              <span className="text-fg-2">{formatDate(imp.created_at, 'MMM d, yyyy HH:mm')}</span>
              {inUse && <span className="text-xs text-muted">{inUse}</span>}
              <button
                type="button"
                className={buttonClass}
                disabled={busy || inUse !== null}
                title={inUse ? `Cannot remove: ${inUse}` : 'Remove the lines of this statement'}
                onClick={() => void remove(imp)}
              >
                <Trash2 aria-hidden="true" className="size-4" />
                Remove
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

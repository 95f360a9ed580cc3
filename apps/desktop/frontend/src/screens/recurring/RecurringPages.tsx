// The recurring invoice screens: the list of templates, and the page that makes or edits one,
// with pause, resume and "Create now". Templates live in the local store like other records, so
// they can be prepared offline; the server makes the invoices.
import { Link, useNavigate, useParams } from '@tanstack/react-router';
import { useMemo, useState } from 'react';
import { useConfirm } from '../../lib/confirm';
import { today } from '../../lib/format/dates';
import { DEFAULT_ENTRY_CURRENCY } from '../../lib/format/money';
import {
  asText,
  deleteRecord,
  markModelStale,
  RecordTable,
  useLocalList,
  useLocalRecord,
  useRecordActions,
  type Column,
  type Row,
} from '../../lib/records';
import { usePermissions } from '../../lib/session';
import { buttonClass, primaryButtonClass } from '../../lib/ui/form';
import { ErrorNotice } from '../../lib/ui/ErrorNotice';
import { useSyncOnOpen } from '../../lib/records/useSyncOnOpen';
import { PageHeader } from '../../lib/ui/PageHeader';
import { StatusBadge } from '../../lib/ui/StatusBadge';
import { createNow } from './createNow';
import {
  editPath,
  emptyForm,
  formFrom,
  LIST_PATH,
  listRows,
  MODEL,
  runStateOf,
  statusOf,
  templateFields,
} from './recurringModel';
import { TemplateForm } from './TemplateForm';

const NONE: Row[] = [];

const COLUMNS: Column[] = [
  { key: 'name', label: 'Name', format: 'text' },
  { key: 'contact_label', label: 'Customer', format: 'text' },
  { key: 'schedule', label: 'Schedule', format: 'text', sortable: false },
  { key: 'next_date', label: 'Next date', format: 'date' },
  { key: 'last_invoice', label: 'Last invoice', format: 'text' },
  { key: 'status', label: 'Status', format: 'badge' },
];

export function RecurringListPage() {
  const navigate = useNavigate();
  const ask = useConfirm();
  const { can } = usePermissions();
  const { client } = useRecordActions(MODEL);
  const templates = useLocalList(MODEL);
  const refreshFailure = useSyncOnOpen(MODEL);
  const contacts = useLocalList('contacts').data ?? NONE;
  const rows = useMemo(() => {
    const names = new Map(contacts.map((c) => [asText(c.id), asText(c.name)]));
    return listRows(templates.data ?? NONE, names);
  }, [templates.data, contacts]);

  const onDelete = async (row: Row) => {
    const yes = await ask({
      title: 'Delete this recurring invoice?',
      message: 'No more invoices will be made from it. Invoices already made stay.',
      confirmLabel: 'Delete',
      danger: true,
    });
    if (yes) void deleteRecord(client, MODEL, asText(row.id)).catch(() => undefined);
  };

  return (
    <div>
      <PageHeader
        title="Recurring Invoices"
        description="Invoices the server makes on a schedule, as drafts for review or posted."
      />
      {refreshFailure && (
        <p role="status" className="mb-3 text-sm text-warning">
          Could not bring the recurring invoices up to date: {refreshFailure}
        </p>
      )}
      <RecordTable
        title="Recurring Invoices"
        singular="Recurring invoice"
        newLabel="New recurring invoice"
        columns={COLUMNS}
        rows={rows}
        loading={templates.isLoading}
        searchKeys={['name', 'contact_label', 'memo']}
        onNew={
          can('recurring_invoices.create')
            ? () => void navigate({ to: `${LIST_PATH}/new` })
            : undefined
        }
        onRowClick={(row) => void navigate({ to: editPath(asText(row.id)) })}
        onEdit={(row) => void navigate({ to: editPath(asText(row.id)) })}
        onDelete={can('recurring_invoices.delete') ? (row) => void onDelete(row) : undefined}
      />
    </div>
  );
}

export function RecurringNewPage() {
  const navigate = useNavigate();
  const { create } = useRecordActions(MODEL);
  const [error, setError] = useState<string | null>(null);
  const initial = useMemo(() => emptyForm(today(), DEFAULT_ENTRY_CURRENCY), []);
  return (
    <div>
      <PageHeader
        title="New recurring invoice"
        description="Choose the customer, the lines and when the invoices are made."
      />
      <div className="mb-3 max-w-4xl">
        <ErrorNotice error={error} />
      </div>
      <TemplateForm
        initial={initial}
        submitLabel="Create recurring invoice"
        submitting={create.isPending}
        onSubmit={async (form) => {
          setError(null);
          try {
            await create.mutateAsync(templateFields(form));
          } catch (failure) {
            setError(failure instanceof Error ? failure.message : String(failure));
            return;
          }
          void navigate({ to: LIST_PATH });
        }}
      />
    </div>
  );
}

export function RecurringEditPage() {
  const params = useParams({ strict: false }) as { id?: string };
  const id = params.id ?? '';
  const record = useLocalRecord(MODEL, id);
  if (!record.isFetched && !record.isError) return <p className="text-sm text-fg-2">Loading…</p>;
  if (!record.data) {
    return (
      <div>
        <PageHeader title="Recurring invoice" />
        <p className="text-sm text-fg-2">This recurring invoice is not in your books.</p>
        <Link to={LIST_PATH} className="text-sm text-accent hover:underline">
          Back to recurring invoices
        </Link>
      </div>
    );
  }
  return <EditTemplate id={id} record={record.data as Row} />;
}

function EditTemplate({ id, record }: { id: string; record: Row }) {
  const navigate = useNavigate();
  const { can } = usePermissions();
  const { update, client } = useRecordActions(MODEL);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  // The form starts from the record as it was when the page opened; a sync that brings a new
  // run state must not wipe what the user is typing.
  const [initial] = useState(() => formFrom(record, today(), DEFAULT_ENTRY_CURRENCY));
  const state = runStateOf(record);
  const status = statusOf(record);
  const paused = record.paused === true;

  const setPaused = async (on: boolean) => {
    setError(null);
    try {
      await update.mutateAsync({ id, fields: { paused: on } });
      setNotice(on ? 'Paused. No invoices are made until you resume.' : 'Resumed.');
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };

  const onCreateNow = async () => {
    setError(null);
    setNotice(null);
    setCreating(true);
    const result = await createNow(id);
    setCreating(false);
    if (!result.ok) {
      setError(result.message);
      return;
    }
    setNotice(`Invoice ${asText(result.invoice.number)} created.`);
    markModelStale(client, MODEL);
  };

  const actions = (
    <div className="flex flex-wrap items-center gap-2">
      <StatusBadge
        status={status}
        tone={status === 'Active' ? 'success' : 'muted'}
        label={status}
      />
      {can('recurring_invoices.edit') && (
        <button type="button" className={buttonClass} onClick={() => void setPaused(!paused)}>
          {paused ? 'Resume' : 'Pause'}
        </button>
      )}
      {can('invoices.create') && (
        <button
          type="button"
          className={primaryButtonClass}
          disabled={creating}
          onClick={() => void onCreateNow()}
        >
          {creating ? 'Creating…' : 'Create now'}
        </button>
      )}
    </div>
  );

  return (
    <div>
      <PageHeader title={asText(record.name) || 'Recurring invoice'} actions={actions} />
      <div className="mb-3 max-w-4xl space-y-2">
        <ErrorNotice error={error} notice={notice} />
        <dl className="flex flex-wrap gap-x-6 gap-y-1 text-sm text-fg-2" aria-label="Runs">
          <div className="flex gap-1">
            <dt>Next invoice:</dt>
            <dd className="text-fg">{state.next_date || '—'}</dd>
          </div>
          <div className="flex gap-1">
            <dt>Last invoice:</dt>
            <dd className="text-fg">
              {state.last_invoice_id ? (
                <Link
                  to={`/app/invoices/${state.last_invoice_id}/edit`}
                  className="text-accent hover:underline"
                >
                  {state.last_invoice_number || 'Open'}
                </Link>
              ) : (
                '—'
              )}
            </dd>
          </div>
          <div className="flex gap-1">
            <dt>Invoices made:</dt>
            <dd className="text-fg">{state.invoices_created}</dd>
          </div>
        </dl>
        {state.last_error && (
          <p className="text-sm text-danger">The last run failed: {state.last_error}</p>
        )}
      </div>
      <TemplateForm
        initial={initial}
        submitLabel="Save changes"
        hint="Changes apply to invoices made from now on; invoices already made stay as they are."
        submitting={update.isPending}
        readOnly={!can('recurring_invoices.edit')}
        onSubmit={async (form) => {
          setError(null);
          try {
            await update.mutateAsync({ id, fields: templateFields(form) });
          } catch (failure) {
            setError(failure instanceof Error ? failure.message : String(failure));
            return;
          }
          void navigate({ to: LIST_PATH });
        }}
      />
    </div>
  );
}

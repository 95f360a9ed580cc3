import { useQueryClient } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { MessageSquarePlus } from 'lucide-react';
import { useId, useState, type FormEvent } from 'react';
import { apiClient } from '../../lib/api';
import { Drawer, DrawerFooter } from '../../lib/records';
import { PageHeader } from '../../lib/ui/PageHeader';
import { StatusBadge } from '../../lib/ui/StatusBadge';
import { capitalise, relative } from './format';
import { systemKeys } from './keys';
import { dataOf, obj, str, useServerRead } from './read';
import { pickTickets, PRIORITIES, PRIORITY_TONE, type Ticket } from './tickets';
import { Loading } from './ui';
import { buttonClass, labelClass, primaryButtonClass, textareaClass } from '../../lib/ui/form';

type StatusFilter = 'open' | 'closed';
const NO_TICKETS: Ticket[] = [];

interface Draft {
  subject: string;
  priority: string;
  description: string;
}
const EMPTY_DRAFT: Draft = { subject: '', priority: 'medium', description: '' };

export default function SupportScreen() {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [status, setStatus] = useState<StatusFilter>('open');
  const tickets = useServerRead({
    key: systemKeys.tickets(status),
    path: `/tickets?status=${status}`,
    allPages: true,
    pick: pickTickets,
    fallback: NO_TICKETS,
    intervalMs: 30_000,
  });
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [draft, setDraft] = useState<Draft>(EMPTY_DRAFT);
  const [creating, setCreating] = useState(false);

  const create = async (event: FormEvent) => {
    event.preventDefault();
    if (creating || draft.subject.trim() === '') return;
    setCreating(true);
    try {
      const answer = await apiClient.post('/tickets', {
        subject: draft.subject.trim(),
        priority: draft.priority,
        description: draft.description,
      });
      void client.invalidateQueries({ queryKey: systemKeys.ticketLists });
      setDrawerOpen(false);
      setDraft(EMPTY_DRAFT);
      const id = str(obj(dataOf(answer.data)).id);
      if (id !== '') void navigate({ to: '/app/system/support/$id', params: { id } });
    } catch {
      // The drawer stays open with what was typed.
    } finally {
      setCreating(false);
    }
  };

  const list = tickets.data;

  return (
    <>
      <PageHeader
        title="Support"
        description="Tickets & conversations"
        actions={
          <button type="button" className={primaryButtonClass} onClick={() => setDrawerOpen(true)}>
            <MessageSquarePlus aria-hidden="true" className="size-4" />
            New ticket
          </button>
        }
      />
      <div role="group" aria-label="Ticket status" className="mb-4 flex gap-2">
        {(['open', 'closed'] as const).map((s) => (
          <button
            key={s}
            type="button"
            aria-pressed={status === s}
            onClick={() => setStatus(s)}
            className={`h-8 rounded-full border px-3 text-sm ${
              status === s
                ? 'border-accent bg-accent text-on-accent'
                : 'border-line bg-page text-fg-2 hover:bg-hover'
            }`}
          >
            {capitalise(s)}
          </button>
        ))}
      </div>
      <div className="rounded-[var(--radius)] border border-line bg-surface">
        {list === undefined ? (
          <Loading />
        ) : list.length === 0 ? (
          <p className="py-10 text-center text-sm text-muted">
            {status === 'open' ? 'No open tickets.' : 'No closed tickets.'}
          </p>
        ) : (
          <ul className="divide-y divide-line" aria-label="Tickets">
            {list.map((t) => (
              <li key={t.id}>
                <button
                  type="button"
                  onClick={() =>
                    void navigate({ to: '/app/system/support/$id', params: { id: t.id } })
                  }
                  className="flex w-full items-center justify-between gap-3 px-4 py-3 text-left hover:bg-hover"
                >
                  <span className="min-w-0">
                    <span className="block truncate text-sm font-semibold text-fg">
                      {t.subject}
                    </span>
                    <span className="block truncate text-xs text-muted">
                      {t.opener} · {relative(t.created_at)}
                    </span>
                  </span>
                  <StatusBadge
                    status={t.priority}
                    tone={PRIORITY_TONE[t.priority] ?? 'muted'}
                    label={capitalise(t.priority)}
                  />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>

      <Drawer
        open={drawerOpen}
        title="New ticket"
        description="Open a support ticket"
        onClose={() => setDrawerOpen(false)}
      >
        <NewTicketForm
          draft={draft}
          onChange={setDraft}
          creating={creating}
          onSubmit={create}
          onCancel={() => setDrawerOpen(false)}
        />
      </Drawer>
    </>
  );
}

function NewTicketForm({
  draft,
  onChange,
  creating,
  onSubmit,
  onCancel,
}: {
  draft: Draft;
  onChange: (draft: Draft) => void;
  creating: boolean;
  onSubmit: (event: FormEvent) => void;
  onCancel: () => void;
}) {
  const id = useId();
  return (
    <form onSubmit={onSubmit} className="flex flex-1 flex-col gap-4" noValidate>
      <div>
        <label htmlFor={`${id}-subject`} className={labelClass}>
          Subject
        </label>
        <input
          id={`${id}-subject`}
          className={textareaClass}
          value={draft.subject}
          onChange={(e) => onChange({ ...draft, subject: e.target.value })}
        />
      </div>
      <div>
        <label htmlFor={`${id}-priority`} className={labelClass}>
          Priority
        </label>
        <select
          id={`${id}-priority`}
          className={textareaClass}
          value={draft.priority}
          onChange={(e) => onChange({ ...draft, priority: e.target.value })}
        >
          {PRIORITIES.map((p) => (
            <option key={p} value={p}>
              {capitalise(p)}
            </option>
          ))}
        </select>
      </div>
      <div>
        <label htmlFor={`${id}-description`} className={labelClass}>
          Description
        </label>
        <textarea
          id={`${id}-description`}
          rows={5}
          className={textareaClass}
          value={draft.description}
          onChange={(e) => onChange({ ...draft, description: e.target.value })}
        />
      </div>
      <DrawerFooter>
        <button type="button" className={buttonClass} onClick={onCancel}>
          Cancel
        </button>
        <button
          type="submit"
          className={primaryButtonClass}
          disabled={creating || draft.subject.trim() === ''}
        >
          {creating ? 'Creating…' : 'Create ticket'}
        </button>
      </DrawerFooter>
    </form>
  );
}

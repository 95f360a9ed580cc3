import { useQueryClient } from '@tanstack/react-query';
import { useNavigate, useParams } from '@tanstack/react-router';
import { ArrowLeft, Lock, LockOpen, Send } from 'lucide-react';
import { useId, useState, type FormEvent } from 'react';
import { apiClient } from '../../lib/api';
import { PageHeader } from '../../lib/ui/PageHeader';
import { relative } from './format';
import { systemKeys } from './keys';
import { useServerRead } from './read';
import { pickOneTicket, type Ticket } from './tickets';
import { Loading } from './ui';
import { buttonClass, primaryButtonClass, textareaClass } from '../../lib/ui/form';

export default function TicketScreen() {
  const { id = '' } = useParams({ strict: false }) as { id?: string };
  const navigate = useNavigate();
  const client = useQueryClient();
  const ticket = useServerRead<Ticket | null>({
    key: systemKeys.ticket(id),
    path: `/tickets/${encodeURIComponent(id)}`,
    pick: pickOneTicket,
    fallback: null,
    intervalMs: 15_000,
  });

  const reread = () => {
    void client.invalidateQueries({ queryKey: systemKeys.ticket(id) });
    void client.invalidateQueries({ queryKey: systemKeys.ticketLists });
  };

  const back = (
    <button
      type="button"
      className="mb-4 inline-flex items-center gap-1.5 text-sm text-fg-2 hover:text-fg"
      onClick={() => void navigate({ to: '/app/system/support' })}
    >
      <ArrowLeft aria-hidden="true" className="size-4" />
      Back to support
    </button>
  );

  if (ticket.data === undefined) return <Loading />;
  const t = ticket.data;
  if (!t) {
    return <p className="py-10 text-center text-sm text-muted">Ticket not found (or offline).</p>;
  }
  const closed = t.status === 'closed';

  const setOpen = (open: boolean) =>
    apiClient
      // An empty JSON body rather than none: some servers wait for the body of a PATCH that
      // carries no Content-Length, and browsers send none for a PATCH without a body.
      .patch(`/tickets/${encodeURIComponent(t.id)}/${open ? 'reopen' : 'close'}`, {})
      .then(reread, () => undefined);

  return (
    <>
      {back}
      <PageHeader
        title={t.subject}
        description={`Priority: ${t.priority} · ${t.status}`}
        actions={
          closed ? (
            <button type="button" className={buttonClass} onClick={() => void setOpen(true)}>
              <LockOpen aria-hidden="true" className="size-4" />
              Reopen
            </button>
          ) : (
            <button type="button" className={buttonClass} onClick={() => void setOpen(false)}>
              <Lock aria-hidden="true" className="size-4" />
              Close ticket
            </button>
          )
        }
      />
      <ol className="space-y-3" aria-label="Conversation">
        <li className="rounded-[var(--radius)] border border-line bg-surface p-4">
          <p className="text-sm whitespace-pre-wrap text-fg">{t.description}</p>
          <p className="mt-2 text-xs text-muted">Opened {relative(t.created_at)}</p>
        </li>
        {t.replies.map((r) => (
          <li key={r.id} className="rounded-[var(--radius)] border border-line bg-page p-4">
            <p className="text-sm whitespace-pre-wrap text-fg">{r.body}</p>
            <p className="mt-2 text-xs text-muted">
              {r.author || 'Reply'} · {relative(r.created_at)}
            </p>
          </li>
        ))}
      </ol>
      {!closed && <ReplyForm ticketId={t.id} onSent={reread} />}
    </>
  );
}

function ReplyForm({ ticketId, onSent }: { ticketId: string; onSent: () => void }) {
  const id = useId();
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const empty = text.trim() === '';

  const send = async (event: FormEvent) => {
    event.preventDefault();
    if (sending || empty) return;
    setSending(true);
    try {
      await apiClient.post(`/tickets/${encodeURIComponent(ticketId)}/reply`, { body: text.trim() });
      setText('');
      onSent();
    } catch {
      // What was typed stays for another try.
    } finally {
      setSending(false);
    }
  };

  return (
    <form onSubmit={send} className="mt-4 flex items-end gap-2">
      <label htmlFor={`${id}-reply`} className="sr-only">
        Reply
      </label>
      <textarea
        id={`${id}-reply`}
        rows={2}
        placeholder="Write a reply…"
        className={`${textareaClass} flex-1 resize-y`}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <button type="submit" className={primaryButtonClass} disabled={sending || empty}>
        <Send aria-hidden="true" className="size-4" />
        Send
      </button>
    </form>
  );
}

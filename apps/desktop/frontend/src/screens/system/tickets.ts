// Support tickets and their replies as the support screens read them.
import type { Tone } from '../../lib/format/status';
import { personName } from './format';
import { dataOf, isObj, obj, objList, str } from './read';

export interface TicketReply {
  id: string;
  body: string;
  author: string;
  created_at: string;
}

export interface Ticket {
  id: string;
  subject: string;
  description: string;
  priority: string;
  status: string;
  opener: string;
  created_at: string;
  replies: TicketReply[];
}

export const PRIORITIES = ['low', 'medium', 'high', 'critical'] as const;

export const PRIORITY_TONE: Record<string, Tone> = {
  low: 'muted',
  medium: 'info',
  high: 'warning',
  critical: 'danger',
};

/** A reply's author as text: the name the server gives, or the person's name. */
function authorText(author: unknown): string {
  if (typeof author === 'string') return author;
  if (isObj(author)) return personName(author as Record<string, unknown>);
  return '';
}

export function pickTicket(t: Record<string, unknown>, index = 0): Ticket {
  return {
    id: str(t.id) || String(index),
    subject: str(t.subject),
    description: str(t.description),
    priority: str(t.priority),
    status: str(t.status),
    opener: isObj(t.user) ? personName(t.user as Record<string, unknown>, '—') : '—',
    created_at: str(t.created_at),
    replies: objList(t.replies).map((r, i) => ({
      id: str(r.id) || String(i),
      body: str(r.body),
      author: authorText(r.author),
      created_at: str(r.created_at),
    })),
  };
}

export function pickTickets(body: unknown): Ticket[] {
  return objList(dataOf(body)).map(pickTicket);
}

/** The ticket of a read, or null when the answer holds none. */
export function pickOneTicket(body: unknown): Ticket | null {
  const d = dataOf(body);
  return isObj(d) ? pickTicket(obj(d)) : null;
}

import { useNavigate } from '@tanstack/react-router';
import { ArrowLeft, Ban, FileDown, Save, Send, Trash2, Wallet } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';
import {
  DocumentHeading,
  ErrorNotice,
  LockedNotice,
  useDocumentShortcuts,
  type DocumentKind,
} from '../../../lib/documents';
import { today } from '../../../lib/format/dates';
import { inputClass } from '../../../lib/records';
import { Spinner } from '../../../lib/ui/Spinner';
import { EDITOR_TEXTS, listPath } from '../config';
import type { EditorFlows } from './useEditorFlows';
import {
  buttonClass,
  dangerButtonClass,
  labelClass,
  primaryButtonClass,
} from '../../../lib/ui/form';

export interface EditorFrameProps {
  kind: DocumentKind;
  id?: string;
  number?: unknown;
  /** The document's status; "draft" for a new document. */
  status: string;
  editable: boolean;
  flows: EditorFlows;
  canPost: boolean;
  canVoid: boolean;
  /** Offers "PDF" once the document exists. */
  withPdf?: boolean;
  /** "Record payment" / "Pay bill" on a posted document. */
  payment?: { label: string; onClick: () => void } | null;
  /** The void panel's text, when it differs from the kind's. */
  voidText?: string;
  children: ReactNode;
}

/** Title row, messages, locked notice and void panel around an editor's own fields. */
export function EditorFrame({
  kind,
  id,
  number,
  status,
  editable,
  flows,
  canPost,
  canVoid,
  withPdf = false,
  payment,
  voidText,
  children,
}: EditorFrameProps) {
  const navigate = useNavigate();
  const texts = EDITOR_TEXTS[kind];
  const posted = status === 'posted';
  const { busy, running } = flows;

  useDocumentShortcuts({
    editable,
    canPost,
    onSave: () => void flows.save(),
    onSaveAndPost: () => void flows.saveAndPost(),
  });

  const [voidOpen, setVoidOpen] = useState(false);

  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <DocumentHeading kind={kind} number={number} status={status} />
        <div className="flex flex-wrap items-center gap-2">
          <button
            type="button"
            className={buttonClass}
            onClick={() => void navigate({ to: listPath(kind) })}
          >
            <ArrowLeft aria-hidden="true" className="size-4" />
            Back
          </button>
          {withPdf && id && (
            <button
              type="button"
              className={buttonClass}
              disabled={busy || flows.pdfRunning}
              onClick={() => void flows.pdf(number)}
            >
              {flows.pdfRunning ? <Spinner /> : <FileDown aria-hidden="true" className="size-4" />}
              PDF
            </button>
          )}
          {id && editable && (
            <button
              type="button"
              className={buttonClass}
              disabled={busy}
              onClick={() => void flows.remove()}
            >
              {running === 'delete' ? (
                <Spinner />
              ) : (
                <Trash2 aria-hidden="true" className="size-4" />
              )}
              Delete draft
            </button>
          )}
          {editable && (
            <button
              type="button"
              className={buttonClass}
              title="Ctrl+S"
              disabled={busy}
              onClick={() => void flows.save()}
            >
              {running === 'save' ? <Spinner /> : <Save aria-hidden="true" className="size-4" />}
              Save draft
            </button>
          )}
          {editable && canPost && (
            <button
              type="button"
              className={primaryButtonClass}
              title="Ctrl+Enter"
              disabled={busy}
              onClick={() => void flows.saveAndPost()}
            >
              {running === 'post' ? <Spinner /> : <Send aria-hidden="true" className="size-4" />}
              Save &amp; post
            </button>
          )}
          {posted && payment && (
            <button type="button" className={buttonClass} onClick={payment.onClick}>
              <Wallet aria-hidden="true" className="size-4" />
              {payment.label}
            </button>
          )}
          {posted && canVoid && (
            <button
              type="button"
              className={buttonClass}
              aria-expanded={voidOpen}
              disabled={busy}
              onClick={() => setVoidOpen((open) => !open)}
            >
              <Ban aria-hidden="true" className="size-4" />
              Void…
            </button>
          )}
        </div>
      </div>

      <ErrorNotice error={flows.error} notice={flows.notice} />
      <LockedNotice status={status} />
      {posted && voidOpen && (
        <VoidPanel
          text={voidText ?? texts.voidPanel}
          buttonLabel={`Void ${texts.noun}`}
          busy={busy}
          running={running === 'void'}
          onVoid={async (date, reason) => {
            if (await flows.voidDoc(date, reason)) setVoidOpen(false);
          }}
        />
      )}
      {children}
    </div>
  );
}

function VoidPanel({
  text,
  buttonLabel,
  busy,
  running,
  onVoid,
}: {
  text: string;
  buttonLabel: string;
  busy: boolean;
  running: boolean;
  onVoid: (date: string, reason: string) => Promise<void>;
}) {
  const ids = useId();
  const [date, setDate] = useState(today);
  const [reason, setReason] = useState('');
  return (
    <section
      aria-label="Void"
      className="rounded-[var(--radius)] border border-danger/30 bg-danger/5 p-4"
    >
      <p className="text-sm text-fg-2">{text}</p>
      <form
        className="mt-3 flex flex-wrap items-end gap-3"
        onSubmit={(e) => {
          e.preventDefault();
          void onVoid(date, reason);
        }}
      >
        <div>
          <label htmlFor={`${ids}-date`} className={labelClass}>
            Reversal date
          </label>
          <input
            id={`${ids}-date`}
            type="date"
            className={inputClass}
            value={date}
            onChange={(e) => setDate(e.target.value)}
          />
        </div>
        <div className="min-w-60 flex-1">
          <label htmlFor={`${ids}-reason`} className={labelClass}>
            Reason
          </label>
          <input
            id={`${ids}-reason`}
            type="text"
            className={inputClass}
            placeholder="Optional"
            value={reason}
            onChange={(e) => setReason(e.target.value)}
          />
        </div>
        <button type="submit" className={dangerButtonClass} disabled={busy}>
          {running && <Spinner />}
          {buttonLabel}
        </button>
      </form>
    </section>
  );
}

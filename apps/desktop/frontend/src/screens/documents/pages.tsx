// The list, new and edit pages of the four documents.
import { useParams } from '@tanstack/react-router';
import type { ComponentType } from 'react';
import { errorText } from '../../lib/api';
import {
  ErrorNotice,
  useDocument,
  type DocumentKind,
  type DocumentRecord,
} from '../../lib/documents';
import { PageHeader } from '../../lib/ui/PageHeader';
import axios from 'axios';
import { EDITOR_TEXTS, NEW_DESCRIPTION, PAGE_TEXTS } from './config';
import { DocumentListPage } from './DocumentListPage';
import { ExpenseEditor } from './editor/ExpenseEditor';
import { LineDocumentEditor } from './editor/LineDocumentEditor';
import { PaymentEditor } from './editor/PaymentEditor';

type EditorProps = { id?: string; doc?: DocumentRecord | null };

const EDITORS: Record<DocumentKind, ComponentType<EditorProps>> = {
  invoices: (props) => <LineDocumentEditor kind="invoices" {...props} />,
  bills: (props) => <LineDocumentEditor kind="bills" {...props} />,
  expenses: ExpenseEditor,
  payments: PaymentEditor,
};

function NewDocumentPage({ kind }: { kind: DocumentKind }) {
  const Editor = EDITORS[kind];
  return (
    <div>
      <PageHeader title={PAGE_TEXTS[kind].newTitle} description={NEW_DESCRIPTION} />
      <Editor />
    </div>
  );
}

function EditDocumentPage({ kind }: { kind: DocumentKind }) {
  const { id = '' } = useParams({ strict: false }) as { id?: string };
  const query = useDocument(kind, id);
  const Editor = EDITORS[kind];
  const texts = PAGE_TEXTS[kind];
  const missing = axios.isAxiosError(query.error) && query.error.response?.status === 404;

  let body;
  if (query.isLoading) {
    body = <p className="text-sm text-muted">Loading…</p>;
  } else if (!query.data) {
    body = (
      <div className="space-y-3">
        <p className="text-sm text-fg-2">{`This ${EDITOR_TEXTS[kind].noun} could not be found.`}</p>
        {!!query.error && !missing && <ErrorNotice error={errorText(query.error)} />}
      </div>
    );
  } else {
    // Keyed by id: another document starts from a fresh form.
    body = <Editor key={id} id={id} doc={query.data} />;
  }

  return (
    <div>
      <PageHeader title={texts.editTitle} description={texts.editDescription} />
      {body}
    </div>
  );
}

export function documentPages(kind: DocumentKind) {
  return {
    List: () => <DocumentListPage kind={kind} />,
    New: () => <NewDocumentPage kind={kind} />,
    Edit: () => <EditDocumentPage kind={kind} />,
  };
}

import { useNavigate } from '@tanstack/react-router';
import { useEffect, useMemo, useState } from 'react';
import { errorText } from '../../lib/api';
import { DownloadBanner, useFirstDownload } from '../../lib/connectivity/firstDownload';
import {
  dropFlash,
  ErrorNotice,
  peekFlash,
  QueuedDocumentsPanel,
  useDocumentList,
  type DocumentKind,
  type DocumentRecord,
} from '../../lib/documents';
import { usePermissions } from '../../lib/session';
import { asText, RecordTable, useLocalList, type Row } from '../../lib/records';
import { PageHeader } from '../../lib/ui/PageHeader';
import { editPath, LIST_CONFIG, listPath } from './config';

const NO_ROWS: Row[] = [];

/** Documents with their id as text and the party's name from the local contacts. */
export function documentRows(
  docs: readonly DocumentRecord[] | undefined,
  contacts: readonly Row[] | undefined,
  partyKey: string,
): Row[] {
  if (!docs) return NO_ROWS;
  const names = new Map<string, string>();
  for (const c of contacts ?? []) names.set(asText(c.id), asText(c.name));
  return docs.map((doc) => ({
    ...doc,
    id: asText(doc.id),
    party_label: names.get(asText(doc[partyKey])) ?? '',
  }));
}

/** The list page every document shares, configured per kind. */
export function DocumentListPage({ kind }: { kind: DocumentKind }) {
  const config = LIST_CONFIG[kind];
  const navigate = useNavigate();
  const { can } = usePermissions();
  const list = useDocumentList(kind);
  const contacts = useLocalList('contacts');
  // The list itself comes from the server, but this device's copy (read when the server is out
  // of reach) is still arriving: say so rather than let an empty list pass for the truth.
  const download = useFirstDownload(kind);
  const rows = useMemo(
    () => documentRows(list.data, contacts.data, config.partyKey),
    [list.data, contacts.data, config.partyKey],
  );
  const route = listPath(kind);
  const [flash] = useState(() => peekFlash(route));
  useEffect(() => dropFlash(route), [route]);

  const open = (row: Row) => void navigate({ to: editPath(kind, asText(row.id)) });

  return (
    <div>
      <PageHeader title={config.title} description={config.description} />
      <QueuedDocumentsPanel kind={kind} />
      {download.downloading && <DownloadBanner download={download} />}
      {(!!flash || !!list.error) && (
        <div className="mb-4">
          <ErrorNotice
            error={list.error ? errorText(list.error) : undefined}
            notice={flash?.notice}
          />
        </div>
      )}
      <RecordTable
        title={config.title}
        singular={config.singular}
        columns={config.columns}
        rows={rows}
        loading={list.isLoading}
        searchKeys={config.searchKeys}
        newLabel={`New ${config.singular.toLowerCase()}`}
        onNew={can(`${kind}.create`) ? () => void navigate({ to: `/app/${kind}/new` }) : undefined}
        onEdit={open}
        onRowClick={open}
        emptyText={download.downloading ? download.text : undefined}
      />
    </div>
  );
}

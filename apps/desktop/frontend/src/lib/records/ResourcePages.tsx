import { useNavigate, useParams } from '@tanstack/react-router';
import { useCallback, useMemo, useState, type ComponentType, type ReactNode } from 'react';
import { useConfirm } from '../confirm';
import { DownloadBanner, useFirstDownload } from '../connectivity/firstDownload';
import { useRefusedChanges } from '../connectivity/refused';
import { RefusedNote } from '../connectivity/RefusedNote';
import { PageHeader } from '../ui/PageHeader';
import { Drawer } from './Drawer';
import { ImportStatus } from './ImportStatus';
import { asText } from './labels';
import { runEach, useLocalRecord, useRecordActions, deleteRecord } from './localStore';
import { RecordForm } from './RecordForm';
import { RecordTable } from './RecordTable';
import { listRoute, resourceTexts } from './texts';
import type { OutboxEntry } from '../types';
import type { FormValues, ResourceDef, Row } from './types';
import { useCsvImport } from './useCsvImport';
import { useResourceRows } from './useResourceRows';

type DrawerState = { key: number; row: Row | null } | null;

/** List page: the table over the local list, with the drawer for new and edited records. */
export function ResourceListPage({ resource }: { resource: ResourceDef }) {
  const texts = resourceTexts(resource);
  const ask = useConfirm();
  const { rows, loading } = useResourceRows(resource);
  const { create, update, client } = useRecordActions(resource.model);
  const navigate = useNavigate();
  const [drawer, setDrawer] = useState<DrawerState>(null);
  const model = resource.model;
  const refused = useRefusedChanges(model);
  const download = useFirstDownload(model);

  const openDrawer = useCallback(
    (row: Row | null) => setDrawer((d) => ({ key: (d?.key ?? 0) + 1, row })),
    [],
  );
  const close = () => setDrawer(null);

  // A refused change is marked under its row, with the server's reason and what to do about it.
  // A refused delete has no row left to stand under: it is listed above the table instead.
  const { notes, unlisted } = useMemo(() => {
    const out = new Map<string, ReactNode>();
    const orphans: OutboxEntry[] = [];
    for (const [id, entry] of refused) {
      const row = rows?.find((r) => asText(r.id) === id);
      if (!row) {
        orphans.push(entry);
        continue;
      }
      out.set(id, <RefusedNote compact entry={entry} onEdit={() => openDrawer(row)} />);
    }
    return { notes: out, unlisted: orphans };
  }, [refused, rows, openDrawer]);

  const submit = async (values: FormValues) => {
    const row = drawer?.row;
    try {
      if (row) await update.mutateAsync({ id: asText(row.id), fields: values });
      else await create.mutateAsync(values);
      setDrawer(null);
    } catch {
      // The drawer stays open with what was entered.
    }
  };

  const onDelete = async (row: Row) => {
    const yes = await ask({
      title: texts.deleteTitle,
      message: texts.deleteMessage,
      confirmLabel: 'Delete',
      danger: true,
    });
    if (yes) void deleteRecord(client, model, asText(row.id)).catch(() => undefined);
  };

  const onBulkDelete = async (selected: Row[]) => {
    const yes = await ask({
      title: texts.bulkDeleteTitle,
      message: texts.bulkDeleteMessage(selected.length),
      confirmLabel: 'Delete',
      danger: true,
    });
    if (yes) void runEach(selected, (row) => deleteRecord(client, model, asText(row.id)));
  };

  const csvImport = useCsvImport(model, resource);
  const onImport = resource.importable ? (file: File) => void csvImport.start(file) : undefined;

  const editor = resource.editor;
  const openEditor = editor
    ? (row: Row | null) =>
        void navigate({ to: row ? editor.editPath(asText(row.id)) : editor.newPath })
    : null;

  // A second record of a single-record kind would only be refused by the server after it looked
  // saved here; until the list has been read it is not known whether one exists.
  const offersNew = !resource.single || (rows !== undefined && rows.length === 0);

  const editing = drawer?.row ?? null;
  const editingRefusal = editing ? refused.get(asText(editing.id)) : undefined;
  return (
    <div>
      <PageHeader title={resource.title} description={texts.listDescription} />
      <ImportStatus state={csvImport.state} title={resource.title} onDismiss={csvImport.dismiss} />
      {download.downloading && <DownloadBanner download={download} />}
      {rows &&
        unlisted.map((entry) => (
          <div key={entry.ID} className="mb-3">
            <RefusedNote entry={entry} label={refusedLabel(entry)} />
          </div>
        ))}
      <RecordTable
        title={resource.title}
        singular={resource.singular}
        columns={resource.columns}
        rows={rows}
        loading={loading}
        searchKeys={resource.searchKeys}
        onNew={offersNew ? () => (openEditor ?? openDrawer)(null) : undefined}
        onEdit={openDrawer}
        onRowClick={openEditor ?? undefined}
        onDelete={(row) => void onDelete(row)}
        onBulkDelete={onBulkDelete}
        onImport={onImport}
        importing={csvImport.busy}
        rowNotes={notes}
        emptyText={download.downloading ? download.text : undefined}
      />
      <Drawer
        open={drawer !== null}
        title={editing ? texts.editTitle : texts.newTitle}
        description={editing ? texts.editDescription : texts.newDescription}
        onClose={close}
      >
        {drawer && editingRefusal && (
          <div className="mb-4">
            <RefusedNote entry={editingRefusal} onDiscarded={close} />
          </div>
        )}
        {drawer && (
          <RecordForm
            key={drawer.key}
            fields={resource.fields}
            record={editing}
            submitting={create.isPending || update.isPending}
            submitLabel={editing ? texts.drawerSaveLabel : texts.createLabel}
            onSubmit={submit}
            onCancel={close}
          />
        )}
      </Drawer>
    </div>
  );
}

/** New page: an empty form; the list page opens once the record is created. */
export function ResourceNewPage({ resource }: { resource: ResourceDef }) {
  const texts = resourceTexts(resource);
  const navigate = useNavigate();
  const { create } = useRecordActions(resource.model);
  const submit = async (values: FormValues) => {
    try {
      await create.mutateAsync(values);
    } catch {
      return; // The page stays open with what was entered.
    }
    void navigate({ to: listRoute(resource.model) });
  };
  return (
    <div>
      <PageHeader title={texts.newTitle} description={texts.newDescription} />
      <FormCard>
        <RecordForm
          fields={resource.fields}
          submitting={create.isPending}
          submitLabel={texts.createLabel}
          onSubmit={submit}
        />
      </FormCard>
    </div>
  );
}

/**
 * Edit page: the record read from the local store fills the form. Without such a record the
 * form starts empty, and saving fails (the store has nothing to update), so the page stays.
 */
export function ResourceEditPage({ resource }: { resource: ResourceDef }) {
  const texts = resourceTexts(resource);
  const navigate = useNavigate();
  const params = useParams({ strict: false }) as { id?: string };
  const id = params.id ?? '';
  const record = useLocalRecord(resource.model, id);
  const { update } = useRecordActions(resource.model);
  const refusal = useRefusedChanges(resource.model).get(id);
  const answered = id === '' || record.isFetched || record.isError;

  const submit = async (values: FormValues) => {
    try {
      await update.mutateAsync({ id, fields: values });
    } catch {
      return;
    }
    void navigate({ to: listRoute(resource.model) });
  };

  if (!answered) return <p className="text-sm text-fg-2">Loading…</p>;
  return (
    <div>
      <PageHeader title={texts.editTitle} description={texts.editDescription} />
      {refusal && (
        <div className="mb-4 max-w-2xl">
          <RefusedNote
            entry={refusal}
            onDiscarded={() => void navigate({ to: listRoute(resource.model) })}
          />
        </div>
      )}
      <FormCard>
        <RecordForm
          fields={resource.fields}
          record={record.data ?? null}
          submitting={update.isPending}
          submitLabel={texts.pageSaveLabel}
          onSubmit={submit}
        />
      </FormCard>
    </div>
  );
}

/** What a refused change not shown in the list is about: its kind and the record's id. */
function refusedLabel(entry: OutboxEntry): string {
  const what = entry.Op === 'delete' ? 'Deleting' : entry.Op === 'create' ? 'Creating' : 'Changing';
  return `${what} record ${entry.EntityID.slice(0, 8)}…`;
}

function FormCard({ children }: { children: ReactNode }) {
  return (
    <div className="max-w-2xl rounded-[var(--radius)] border border-line bg-surface p-6">
      {children}
    </div>
  );
}

export interface ResourcePages {
  List: ComponentType;
  New: ComponentType;
  Edit: ComponentType;
}

const pagesCache = new WeakMap<ResourceDef, ResourcePages>();

/** The three page components of a resource, made once per definition. */
export function resourcePages(resource: ResourceDef): ResourcePages {
  let pages = pagesCache.get(resource);
  if (!pages) {
    pages = {
      List: () => <ResourceListPage resource={resource} />,
      New: () => <ResourceNewPage resource={resource} />,
      Edit: () => <ResourceEditPage resource={resource} />,
    };
    pagesCache.set(resource, pages);
  }
  return pages;
}

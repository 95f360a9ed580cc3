// A statement file sent to the server: OFX and QFX at once, CSV after its columns are named.
import { useRef, useState } from 'react';
import { apiClient } from '../../lib/api';
import { Card, LabelledField, primaryButtonClass } from '../../lib/ui/form';
import type { Act } from './bankData';
import { importedText, proposeMapping, type CsvMapping, type Preview } from './bankLogic';
import { MappingDialog } from './MappingDialog';
import { RecentImports } from './RecentImports';

function fileForm(file: File, mapping: CsvMapping | null): FormData {
  const form = new FormData();
  form.append('file', file, file.name);
  if (mapping) form.append('mapping', JSON.stringify(mapping));
  return form;
}

const multipart = { headers: { 'Content-Type': 'multipart/form-data' } };

export function ImportCard({
  accountId,
  stored,
  busy,
  act,
}: {
  accountId: string;
  stored: CsvMapping | null;
  busy: boolean;
  act: Act;
}) {
  const chooser = useRef<HTMLInputElement>(null);
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);

  const send = (mapping: CsvMapping | null) =>
    act(async () => {
      if (!file) return null;
      const answer = await apiClient.post(
        `/bank/accounts/${accountId}/import`,
        fileForm(file, mapping),
        multipart,
      );
      setPreview(null);
      setFile(null);
      if (chooser.current) chooser.current.value = '';
      return importedText(answer.data?.data ?? {});
    });

  const start = () =>
    act(async () => {
      if (!file) return null;
      const answer = await apiClient.post(
        `/bank/accounts/${accountId}/preview`,
        fileForm(file, null),
        multipart,
      );
      const p = answer.data?.data as Preview;
      if (p.format === 'csv') {
        setPreview(p);
        return null;
      }
      await send(null);
      return null;
    });

  return (
    <Card id="bank-import" title="Import a statement">
      <div className="flex flex-wrap items-end gap-3">
        <LabelledField id="bank-file" label="Statement file (OFX, QFX or CSV)">
          <input
            ref={chooser}
            id="bank-file"
            type="file"
            accept=".ofx,.qfx,.csv,text/csv"
            className="block w-full text-sm text-fg-2 file:mr-3 file:rounded-[var(--radius)] file:border file:border-line file:bg-surface file:px-3 file:py-1.5 file:text-sm file:text-fg hover:file:bg-hover"
            onChange={(e) => setFile(e.target.files?.[0] ?? null)}
          />
        </LabelledField>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={busy || !file}
          onClick={() => void start()}
        >
          Import statement
        </button>
      </div>
      <RecentImports accountId={accountId} busy={busy} act={act} />
      {preview && (
        <MappingDialog
          columns={preview.columns}
          sample={preview.rows}
          initial={proposeMapping(preview.columns, stored)}
          busy={busy}
          onCancel={() => setPreview(null)}
          onImport={(m) => void send(m)}
        />
      )}
    </Card>
  );
}

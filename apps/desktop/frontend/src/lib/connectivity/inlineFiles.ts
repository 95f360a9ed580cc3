// Files picked while offline are kept inside local records as data addresses. Once the server is
// available they are uploaded and the record is rewritten with the stored file's address.
import { useEffect, useRef } from 'react';
import { uploadFile, type UploadResult } from '../api';
import { getSyncTables, LocalList, LocalUpdate } from '../bridge';
import type { JsonObject } from '../types';
import { serverAvailable, useSyncStatus } from './useSyncStatus';

export interface InlineFile {
  url: string;
  name?: string;
  mime?: string;
}

export function isInlineFile(value: unknown): value is InlineFile {
  return (
    !!value &&
    typeof value === 'object' &&
    !Array.isArray(value) &&
    typeof (value as { url?: unknown }).url === 'string' &&
    (value as { url: string }).url.startsWith('data:')
  );
}

/** Decodes a data address into its media type and bytes. */
export function decodeDataUrl(url: string): { mediaType: string; bytes: Uint8Array } {
  const comma = url.indexOf(',');
  if (!url.startsWith('data:') || comma < 0) throw new Error('not a data address');
  const meta = url.slice(5, comma);
  const payload = url.slice(comma + 1);
  const parts = meta.split(';');
  const base64 = parts.includes('base64');
  const mediaType = parts[0] || 'application/octet-stream';
  if (base64) {
    const binary = atob(payload);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return { mediaType, bytes };
  }
  return { mediaType, bytes: new TextEncoder().encode(decodeURIComponent(payload)) };
}

type Uploader = (file: File) => Promise<UploadResult>;

async function uploadInline(value: InlineFile, upload: Uploader): Promise<UploadResult> {
  const { mediaType, bytes } = decodeDataUrl(value.url);
  const file = new File([bytes as BlobPart], value.name || 'upload', {
    type: value.mime || mediaType,
  });
  return upload(file);
}

/** The record with every inline file replaced by its upload result, or null when none was found. */
export async function replaceInlineFiles(
  record: JsonObject,
  upload: Uploader = (f) => uploadFile(f),
): Promise<JsonObject | null> {
  const copy: JsonObject = { ...record };
  let changed = false;
  for (const [field, value] of Object.entries(record)) {
    if (isInlineFile(value)) {
      copy[field] = await uploadInline(value, upload);
      changed = true;
    } else if (Array.isArray(value) && value.some(isInlineFile)) {
      copy[field] = await Promise.all(
        value.map((el) => (isInlineFile(el) ? uploadInline(el, upload) : Promise.resolve(el))),
      );
      changed = true;
    }
  }
  return changed ? copy : null;
}

export interface PassDeps {
  shouldContinue: () => boolean;
  upload?: Uploader;
}

/** One pass over every synchronised table; stops early when shouldContinue turns false. */
export async function uploadInlineFiles({ shouldContinue, upload }: PassDeps): Promise<number> {
  let tables: string[];
  try {
    tables = await getSyncTables();
  } catch {
    return 0;
  }
  let rewritten = 0;
  for (const table of tables) {
    if (!shouldContinue()) return rewritten;
    let records: JsonObject[];
    try {
      records = await LocalList(table);
    } catch {
      records = [];
    }
    for (const record of records) {
      if (!shouldContinue()) return rewritten;
      try {
        const copy = await replaceInlineFiles(record, upload);
        if (copy) {
          await LocalUpdate(table, String(record.id), copy);
          rewritten++;
        }
      } catch {
        // This record keeps its inline files and is tried again on the next pass.
      }
    }
  }
  return rewritten;
}

/** Runs a pass whenever the server becomes available, for as long as the layout is shown. */
export function useInlineFileUploads(): void {
  const { status } = useSyncStatus();
  const available = serverAvailable(status);
  const availableRef = useRef(available);
  availableRef.current = available;
  const mounted = useRef(true);
  const running = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!available || running.current) return;
    running.current = true;
    void uploadInlineFiles({
      shouldContinue: () => mounted.current && availableRef.current,
    }).finally(() => {
      running.current = false;
    });
  }, [available]);
}

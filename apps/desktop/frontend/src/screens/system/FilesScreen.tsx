import { File, HardDrive, Image, Video } from 'lucide-react';
import { PageHeader } from '../../lib/ui/PageHeader';
import { countText, relative, sizeText } from './format';
import { systemKeys } from './keys';
import { dataOf, num, obj, objList, str, useServerRead } from './read';
import { EmptyState, Loading, Panel, StatCard, StatGrid } from './ui';

interface UploadStats {
  total_count: number;
  total_size: number;
  by_kind: { kind: string; count: number }[];
}

interface StoredFile {
  id: string;
  url: string;
  thumbnail_url: string;
  mime_type: string;
  original_name: string;
  size: number;
  created_at: string;
}

const NO_STATS: UploadStats = { total_count: 0, total_size: 0, by_kind: [] };
const NO_FILES: StoredFile[] = [];

function pickStats(body: unknown): UploadStats {
  const d = obj(dataOf(body));
  return {
    total_count: num(d.total_count),
    total_size: num(d.total_size),
    by_kind: objList(d.by_kind).map((k) => ({ kind: str(k.kind), count: num(k.count) })),
  };
}

function pickFiles(body: unknown): StoredFile[] {
  return objList(dataOf(body)).map((f, i) => ({
    id: str(f.id) || String(i),
    url: str(f.url),
    thumbnail_url: str(f.thumbnail_url),
    mime_type: str(f.mime_type),
    original_name: str(f.original_name),
    size: num(f.size),
    created_at: str(f.created_at),
  }));
}

/** Only web addresses are opened or shown; anything else in a server answer is ignored. */
function safeUrl(url: string): string | undefined {
  return /^https?:\/\//i.test(url) ? url : undefined;
}

export default function FilesScreen() {
  const stats = useServerRead({
    key: systemKeys.uploadStats,
    path: '/uploads/stats',
    pick: pickStats,
    fallback: NO_STATS,
    intervalMs: 60_000,
  });
  const files = useServerRead({
    key: systemKeys.uploads,
    path: '/uploads?page_size=60',
    pick: pickFiles,
    fallback: NO_FILES,
    intervalMs: 60_000,
  });
  const s = stats.data ?? NO_STATS;
  const images = s.by_kind.find((k) => k.kind === 'image')?.count ?? 0;
  const list = files.data;

  return (
    <>
      <PageHeader title="File Storage" description="Everything uploaded across your app" />
      <StatGrid columns={3}>
        <StatCard label="Total files" value={s.total_count} icon={File} />
        <StatCard label="Total size" value={sizeText(s.total_size)} icon={HardDrive} tone="info" />
        <StatCard label="Images" value={images} icon={Image} tone="success" />
      </StatGrid>
      <Panel title="Recent uploads" description={countText(list?.length ?? 0, 'file')}>
        {list === undefined ? (
          <Loading />
        ) : list.length === 0 ? (
          <EmptyState
            icon={HardDrive}
            title="No files yet."
            hint="Uploads from forms and profiles appear here."
          />
        ) : (
          <ul className="grid grid-cols-2 gap-3 sm:grid-cols-3 lg:grid-cols-4 xl:grid-cols-6">
            {list.map((f) => (
              <li key={f.id}>
                <FileTile file={f} />
              </li>
            ))}
          </ul>
        )}
      </Panel>
    </>
  );
}

function FileTile({ file }: { file: StoredFile }) {
  const isImage = file.mime_type.startsWith('image/');
  const isVideo = file.mime_type.startsWith('video/');
  const preview = safeUrl(isImage ? file.thumbnail_url || file.url : file.url);
  return (
    <a
      href={safeUrl(file.url)}
      target="_blank"
      rel="noreferrer noopener"
      className="block overflow-hidden rounded-[var(--radius)] border border-line bg-page hover:border-accent/50"
    >
      <div className="flex aspect-square items-center justify-center overflow-hidden bg-surface-2 text-muted">
        {isImage && preview ? (
          <img
            src={preview}
            alt=""
            loading="lazy"
            referrerPolicy="no-referrer"
            className="size-full object-cover"
          />
        ) : isVideo ? (
          <Video aria-hidden="true" className="size-8" />
        ) : (
          <File aria-hidden="true" className="size-8" />
        )}
      </div>
      <div className="p-2">
        <p className="truncate text-xs font-medium text-fg" title={file.original_name}>
          {file.original_name}
        </p>
        <p className="truncate text-[11px] text-muted">
          {sizeText(file.size)} · {relative(file.created_at)}
        </p>
      </div>
    </a>
  );
}

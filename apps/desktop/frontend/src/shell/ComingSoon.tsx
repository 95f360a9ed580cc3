import { Construction } from 'lucide-react';
import { PageHeader } from '../lib/ui/PageHeader';

/** What a route shows until its screen is built. */
export function ComingSoon({ title }: { title: string }) {
  return (
    <>
      <PageHeader title={title} />
      <div className="flex flex-col items-center justify-center gap-3 rounded-[var(--radius)] border border-dashed border-line bg-surface px-6 py-16 text-center">
        <Construction aria-hidden="true" className="size-8 text-muted" />
        <p className="text-sm text-fg-2">This screen is coming soon.</p>
      </div>
    </>
  );
}

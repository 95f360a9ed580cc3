// The line on an invoice made from a recurring invoice, leading back to the template.
import { Link } from '@tanstack/react-router';
import { Repeat } from 'lucide-react';
import { asText, useLocalRecord } from '../../lib/records';
import { editPath } from './recurringModel';

export function TemplateLink({ templateId }: { templateId: string }) {
  const template = useLocalRecord('recurring_invoices', templateId);
  const name = asText(template.data?.name);
  return (
    <p className="flex items-center gap-1.5 text-sm text-fg-2">
      <Repeat aria-hidden="true" className="size-4" />
      Made from the recurring invoice{' '}
      <Link to={editPath(templateId)} className="text-accent hover:underline">
        {name || 'template'}
      </Link>
    </p>
  );
}

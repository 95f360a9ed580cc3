import { monthName, taxName, type SetupValues } from '../setupWizard';

export function ReviewStep({ values }: { values: SetupValues }) {
  return (
    <>
      <dl className="divide-y divide-[var(--auth-border)] rounded-[var(--auth-radius)] border border-[var(--auth-border)] text-sm">
        <ReviewRow term="Company" value={values.name} />
        {values.tax_id.trim() !== '' && <ReviewRow term="Tax ID" value={values.tax_id} />}
        <ReviewRow term="Currency" value={values.base_currency} />
        <ReviewRow term="Financial year starts" value={monthName(values.fy_month)} />
        <ReviewRow
          term="Owner"
          value={`${values.first_name} ${values.last_name} <${values.owner_email}>`}
        />
        <ReviewRow
          term="Sales tax"
          value={
            values.charge_tax ? `${taxName(values)} ${values.tax_percent.trim()}%` : 'Not charged'
          }
        />
      </dl>
      <p className="text-sm text-[var(--auth-muted)]">
        A standard chart of accounts is created for you. You can rename and add accounts afterwards.
      </p>
    </>
  );
}

function ReviewRow({ term, value }: { term: string; value: string }) {
  return (
    <div className="flex justify-between gap-4 px-4 py-2.5">
      <dt className="text-[var(--auth-muted)]">{term}</dt>
      <dd className="text-right font-medium break-all">{value}</dd>
    </div>
  );
}

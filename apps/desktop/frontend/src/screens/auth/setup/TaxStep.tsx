import { Field } from '../Field';
import { SetupInput, type SetupForm } from './setupForm';

export function TaxStep({ form }: { form: SetupForm }) {
  const { problems, values, set } = form;
  return (
    <>
      <label className="flex items-start gap-3 text-sm">
        <input
          type="checkbox"
          className="mt-0.5 size-4 accent-[var(--auth-primary)]"
          aria-labelledby="setup-tax-label"
          aria-describedby="setup-tax-help"
          name="charge_tax"
          checked={values.charge_tax}
          onChange={(e) => set('charge_tax', e.target.checked)}
        />
        <span>
          <span id="setup-tax-label" className="font-medium">
            I charge sales tax (VAT)
          </span>
          <span id="setup-tax-help" className="mt-1 block text-[var(--auth-muted)]">
            Creates a tax rate you can pick on invoices, collected into Tax Payable and reclaimed
            through Tax Recoverable. You can add or change rates later.
          </span>
        </span>
      </label>
      {values.charge_tax && (
        <div className="grid grid-cols-2 gap-3">
          <Field id="setup-tax-name" label="Name">
            <SetupInput id="setup-tax-name" form={form} field="tax_name" />
          </Field>
          <Field id="setup-tax-rate" label="Rate (%)" error={problems['tax.rate_bps']}>
            <SetupInput
              id="setup-tax-rate"
              form={form}
              field="tax_percent"
              problemKey="tax.rate_bps"
              inputMode="decimal"
            />
          </Field>
        </div>
      )}
    </>
  );
}

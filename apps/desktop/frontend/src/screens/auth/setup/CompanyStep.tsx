import { authInput } from '../AuthLayout';
import { describedBy, Field } from '../Field';
import { SETUP_CURRENCIES, SETUP_MONTHS } from '../setupWizard';
import { SetupInput, type SetupForm } from './setupForm';

export function CompanyStep({ form }: { form: SetupForm }) {
  const { problems, values, set } = form;
  return (
    <>
      <Field id="setup-name" label="Company name" error={problems['company.name']}>
        <SetupInput
          id="setup-name"
          form={form}
          field="name"
          problemKey="company.name"
          autoFocus
          placeholder="Acme Traders Ltd"
        />
      </Field>
      <Field id="setup-legal" label="Legal name" hint="If different. Printed on invoices.">
        <SetupInput
          id="setup-legal"
          form={form}
          field="legal_name"
          hint="If different. Printed on invoices."
        />
      </Field>
      <div className="grid grid-cols-2 gap-3">
        <Field id="setup-tin" label="Tax ID (TIN)">
          <SetupInput id="setup-tin" form={form} field="tax_id" />
        </Field>
        <Field id="setup-phone" label="Phone">
          <SetupInput id="setup-phone" form={form} field="phone" type="tel" />
        </Field>
      </div>
      <Field id="setup-email" label="Company email" error={problems['company.email']}>
        <SetupInput
          id="setup-email"
          form={form}
          field="email"
          problemKey="company.email"
          type="email"
        />
      </Field>
      <Field id="setup-address" label="Address">
        <SetupInput id="setup-address" form={form} field="address" />
      </Field>
      <div className="grid grid-cols-2 gap-3">
        <Field
          id="setup-currency"
          label="Currency"
          hint="All reports are in this currency."
          error={problems['company.base_currency']}
        >
          <select
            id="setup-currency"
            className={authInput}
            {...describedBy('setup-currency', true, problems['company.base_currency'])}
            name="base_currency"
            value={values.base_currency}
            onChange={(e) => set('base_currency', e.target.value)}
          >
            {SETUP_CURRENCIES.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
        </Field>
        <Field
          id="setup-fy"
          label="Financial year starts"
          error={problems['company.fiscal_year_start']}
        >
          <select
            id="setup-fy"
            className={authInput}
            {...describedBy('setup-fy', null, problems['company.fiscal_year_start'])}
            name="fy_month"
            value={values.fy_month}
            onChange={(e) => set('fy_month', e.target.value)}
          >
            {SETUP_MONTHS.map((m) => (
              <option key={m.value} value={m.value}>
                {m.name}
              </option>
            ))}
          </select>
        </Field>
      </div>
    </>
  );
}

import { useState } from 'react';
import { LabelledField, buttonClass, inputClass, primaryButtonClass } from '../../lib/ui/form';
import { DATE_FORMATS, mappingComplete, type CsvMapping } from './bankLogic';

const COLUMN_FIELDS: [key: keyof CsvMapping, label: string][] = [
  ['date', 'Date column'],
  ['description', 'Description column'],
  ['reference', 'Reference column (optional)'],
  ['amount', 'Amount column (money in positive)'],
  ['debit', 'Money out column'],
  ['credit', 'Money in column'],
];

/**
 * Which columns of a bank's CSV export hold what. Asked on the first CSV file of an account; the
 * server remembers the answer for the account's next files.
 */
export function MappingDialog({
  columns,
  sample,
  initial,
  busy,
  onCancel,
  onImport,
}: {
  columns: string[];
  sample: string[][];
  initial: CsvMapping;
  busy: boolean;
  onCancel: () => void;
  onImport: (mapping: CsvMapping) => void;
}) {
  const [mapping, setMapping] = useState<CsvMapping>(initial);
  const set = (key: keyof CsvMapping, value: string) =>
    setMapping((m) => {
      const next = { ...m, [key]: value };
      // An amount column and money out/in columns exclude each other.
      if (key === 'amount' && value !== '') {
        next.debit = '';
        next.credit = '';
      } else if ((key === 'debit' || key === 'credit') && value !== '') {
        next.amount = '';
      }
      return next;
    });
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="bank-mapping-title"
      className="fixed inset-0 z-50 grid place-items-center bg-black/40 p-4"
    >
      <div className="grid max-h-[90vh] w-full max-w-2xl gap-4 overflow-auto rounded-[var(--radius)] border border-line bg-surface p-5">
        <h2 id="bank-mapping-title" className="text-lg font-semibold">
          Columns of this bank's CSV files
        </h2>
        <p className="text-sm text-fg-2">
          Choose which column holds what. Corbellane remembers your choice for this account.
        </p>
        <div className="grid gap-3 sm:grid-cols-2">
          {COLUMN_FIELDS.map(([key, label]) => (
            <LabelledField key={key} id={`bank-map-${key}`} label={label}>
              <select
                id={`bank-map-${key}`}
                className={inputClass}
                value={mapping[key]}
                onChange={(e) => set(key, e.target.value)}
              >
                <option value="">(none)</option>
                {columns.map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
            </LabelledField>
          ))}
          <LabelledField id="bank-map-date-format" label="Date format">
            <select
              id="bank-map-date-format"
              className={inputClass}
              value={mapping.date_format}
              onChange={(e) => set('date_format', e.target.value)}
            >
              {DATE_FORMATS.map((f) => (
                <option key={f} value={f}>
                  {f}
                </option>
              ))}
            </select>
          </LabelledField>
          <LabelledField id="bank-map-decimal" label="Decimal separator">
            <select
              id="bank-map-decimal"
              className={inputClass}
              value={mapping.decimal_separator}
              onChange={(e) => set('decimal_separator', e.target.value)}
            >
              <option value=".">Point (1,234.50)</option>
              <option value=",">Comma (1.234,50)</option>
            </select>
          </LabelledField>
        </div>
        {sample.length > 0 && (
          <div className="overflow-auto">
            <table className="w-full text-xs" aria-label="First rows of the file">
              <thead>
                <tr>
                  {columns.map((c) => (
                    <th key={c} className="px-2 py-1 text-left font-medium">
                      {c}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {sample.map((row, i) => (
                  <tr key={i}>
                    {row.map((v, j) => (
                      <td key={j} className="px-2 py-1 text-fg-2">
                        {v}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className={buttonClass} onClick={onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className={primaryButtonClass}
            disabled={busy || !mappingComplete(mapping)}
            onClick={() => onImport(mapping)}
          >
            Import with these columns
          </button>
        </div>
      </div>
    </div>
  );
}

import { useQueries, useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { Controller, useForm } from 'react-hook-form';
import { DrawerFooter } from './Drawer';
import { MoneyField } from '../ui/MoneyField';
import { NumberField } from '../ui/NumberField';
import { Spinner } from '../ui/Spinner';
import type { Money } from '../types';
import { formValuesFrom, linkPlaceholder, submittedValues } from './formValues';
import { humanise } from '../format/dates';
import { asText, displayLabel, linkFields } from './labels';
import { localListQuery } from './localStore';
import { SearchableSelect, type SelectOption } from './SearchableSelect';
import type { ChoiceField, FieldDef, FormValues, Row } from './types';
import { recordProblems } from './validation';

export interface RecordFormProps {
  fields: readonly FieldDef[];
  /** The record to edit; absent for a new one. The fields are re-filled when it changes. */
  record?: Row | null;
  submitting: boolean;
  submitLabel: string;
  onSubmit: (values: FormValues) => unknown;
  onCancel?: () => void;
  /**
   * Options of link fields by linked model. Without them, each link offers the local list of its
   * linked resource, named by display label.
   */
  linkOptions?: Record<string, readonly SelectOption[]>;
}

import { inputClass } from '../ui/form';

export { inputClass };

/** Select options of the local lists of the given models, by model. */
export function useLocalLinkOptions(
  models: readonly string[],
  enabled = true,
): Record<string, SelectOption[]> {
  const modelsKey = models.join('\u0000');
  // Re-combined only when a list changes; lists keep their identity between equal re-reads.
  const combine = useCallback(
    (results: { data?: Row[] }[]) => {
      const byModel: Record<string, SelectOption[]> = {};
      modelsKey.split('\u0000').forEach((model, i) => {
        if (model !== '') byModel[model] = optionsOf(results[i]?.data);
      });
      return byModel;
    },
    [modelsKey],
  );
  return useQueries({
    queries: models.map((model) => ({ ...localListQuery(model), enabled })),
    combine,
  });
}

const optionCache = new WeakMap<readonly Row[], SelectOption[]>();

/** A list's records as select options: id as text, display label. */
export function optionsOf(list: readonly Row[] | undefined): SelectOption[] {
  if (!list) return [];
  let options = optionCache.get(list);
  if (!options) {
    options = list.map((r) => ({ value: asText(r.id), label: displayLabel(r) }));
    optionCache.set(list, options);
  }
  return options;
}

/**
 * The form of one resource's record: one control per field kind. It checks what the server will
 * check before saving and sends nothing while a field is wrong, with the message under the field.
 */
export function RecordForm({
  fields,
  record,
  submitting,
  submitLabel,
  onSubmit,
  onCancel,
  linkOptions,
}: RecordFormProps) {
  const formId = useId();
  const initial = useMemo(() => formValuesFrom(fields, record), [fields, record]);
  const { control, handleSubmit, reset, register, getValues, watch } = useForm<FormValues>({
    defaultValues: initial,
  });
  const [problems, setProblems] = useState<Record<string, string>>({});
  const checked = useRef(false);
  // Once a save was refused, the messages follow the typing, so a mended field clears at once.
  useEffect(() => {
    const watching = watch(() => {
      if (checked.current) setProblems(recordProblems(fields, getValues()));
    });
    return () => watching.unsubscribe();
  }, [watch, getValues, fields]);
  const currencies = useCompanyCurrencies(fields);

  // Re-fill when the record brings different values; an identical re-read leaves the typing be.
  const filled = useRef(JSON.stringify(initial));
  useEffect(() => {
    const text = JSON.stringify(initial);
    if (text !== filled.current) {
      filled.current = text;
      reset(initial);
    }
  }, [initial, reset]);

  const linkModels = useMemo(
    () => [...new Set(linkFields(fields).map((f) => f.model))].filter((m) => !linkOptions?.[m]),
    [fields, linkOptions],
  );
  const localOptions = useLocalLinkOptions(linkModels, linkModels.length > 0);
  const optionsFor = (model: string) => linkOptions?.[model] ?? localOptions[model] ?? [];

  return (
    <form
      noValidate
      onSubmit={handleSubmit((values) => {
        checked.current = true;
        const found = recordProblems(fields, values);
        setProblems(found);
        if (Object.keys(found).length > 0) {
          document.getElementById(`${formId}-${Object.keys(found)[0]}`)?.focus();
          return;
        }
        return onSubmit(submittedValues(fields, values));
      })}
      className="flex flex-1 flex-col gap-4"
    >
      {fields.map((field) => {
        const id = `${formId}-${field.key}`;
        const problem = problems[field.key];
        const problemId = `${id}-problem`;
        const described = problem
          ? { 'aria-invalid': true as const, 'aria-describedby': problemId }
          : {};
        if (field.kind === 'checkbox') {
          return (
            <div key={field.key} className="flex items-center gap-2">
              <input
                id={id}
                type="checkbox"
                className="size-4 accent-[var(--accent)]"
                {...register(field.key)}
              />
              <label htmlFor={id} className="text-sm text-fg">
                {field.label}
              </label>
            </div>
          );
        }
        return (
          <div key={field.key} className="flex flex-col gap-1.5">
            <label htmlFor={id} className="text-sm font-medium text-fg">
              {field.label}
            </label>
            {field.kind === 'text' && (
              <input
                id={id}
                type={field.rules?.format === 'email' ? 'email' : 'text'}
                className={inputClass}
                {...described}
                {...register(field.key)}
              />
            )}
            {field.kind === 'choice' && (
              <select id={id} className={inputClass} {...described} {...register(field.key)}>
                {choicesOf(field, currencies, asText(getValues(field.key))).map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            )}
            {field.kind === 'percent' && (
              <Controller
                control={control}
                name={field.key}
                render={({ field: f }) => (
                  <div className="relative">
                    <NumberField
                      id={id}
                      kind="float"
                      value={Number(f.value) || 0}
                      onChange={f.onChange}
                      onBlur={f.onBlur}
                      className={`${inputClass} pr-8 text-right`}
                      {...described}
                    />
                    <span
                      aria-hidden="true"
                      className="pointer-events-none absolute top-1/2 right-3 -translate-y-1/2 text-sm text-muted"
                    >
                      %
                    </span>
                  </div>
                )}
              />
            )}
            {field.kind === 'longtext' && (
              <textarea
                id={id}
                rows={4}
                className={`${inputClass} h-auto py-2`}
                {...register(field.key)}
              />
            )}
            {field.kind === 'date' && (
              <input id={id} type="date" className={inputClass} {...register(field.key)} />
            )}
            {field.kind === 'money' && (
              <Controller
                control={control}
                name={field.key}
                render={({ field: f }) => (
                  <MoneyField
                    grouped
                    id={id}
                    value={f.value as Money}
                    onChange={f.onChange}
                    onBlur={f.onBlur}
                    className={inputClass}
                  />
                )}
              />
            )}
            {field.kind === 'integer' && (
              <Controller
                control={control}
                name={field.key}
                render={({ field: f }) => (
                  <NumberField
                    id={id}
                    kind="int"
                    value={Number(f.value) || 0}
                    onChange={f.onChange}
                    onBlur={f.onBlur}
                    className={inputClass}
                    {...described}
                  />
                )}
              />
            )}
            {field.kind === 'link' && (
              <Controller
                control={control}
                name={field.key}
                render={({ field: f }) => (
                  <SearchableSelect
                    id={id}
                    value={(f.value as string) === '' ? null : (f.value as string)}
                    onChange={(v) => f.onChange(v ?? '')}
                    options={optionsFor(field.model)}
                    placeholder={linkPlaceholder(field.label)}
                  />
                )}
              />
            )}
            {problem && (
              <p id={problemId} className="text-xs text-danger">
                {problem}
              </p>
            )}
          </div>
        );
      })}
      <DrawerFooter>
        {onCancel && (
          <button
            type="button"
            onClick={onCancel}
            className="h-9 rounded-[var(--radius)] border border-line px-4 text-sm hover:bg-hover"
          >
            Cancel
          </button>
        )}
        <button
          type="submit"
          disabled={submitting}
          className="inline-flex h-9 items-center gap-2 rounded-[var(--radius)] bg-accent px-4 text-sm font-medium text-on-accent hover:bg-accent-hover disabled:opacity-60"
        >
          {submitting ? (
            <>
              <Spinner />
              Saving…
            </>
          ) : (
            submitLabel
          )}
        </button>
      </DrawerFooter>
    </form>
  );
}

/** The options of a choice: an empty one, the set, and a stored value outside the set. */
export function choicesOf(
  field: ChoiceField,
  currencies: readonly string[],
  current: string,
): { value: string; label: string }[] {
  const values = field.options === 'currencies' ? currencies : field.options;
  const all = current !== '' && !values.includes(current) ? [...values, current] : [...values];
  return [
    { value: '', label: `Select ${field.label.toLowerCase()}…` },
    ...all.map((v) => ({ value: v, label: field.options === 'currencies' ? v : humanise(v) || v })),
  ];
}

/** The company's currencies (each company's base currency), read only when a form needs them. */
function useCompanyCurrencies(fields: readonly FieldDef[]): string[] {
  const wanted = fields.some((f) => f.kind === 'choice' && f.options === 'currencies');
  const list = useQuery({ ...localListQuery('companies'), enabled: wanted }).data as
    Row[] | undefined;
  return useMemo(() => {
    const codes = new Set<string>();
    for (const company of list ?? []) {
      const code = asText(company.base_currency).toUpperCase();
      if (code !== '') codes.add(code);
    }
    return [...codes].sort();
  }, [list]);
}

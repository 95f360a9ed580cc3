import { useQueries } from '@tanstack/react-query';
import { useCallback, useEffect, useId, useMemo, useRef } from 'react';
import { Controller, useForm } from 'react-hook-form';
import { DrawerFooter } from './Drawer';
import { MoneyField } from '../ui/MoneyField';
import { NumberField } from '../ui/NumberField';
import { Spinner } from '../ui/Spinner';
import type { Money } from '../types';
import { formValuesFrom, linkPlaceholder } from './formValues';
import { asText, displayLabel, linkFields } from './labels';
import { localListQuery } from './localStore';
import { SearchableSelect, type SelectOption } from './SearchableSelect';
import type { FieldDef, FormValues, Row } from './types';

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

export const inputClass =
  'h-9 w-full rounded-[var(--radius)] border border-line bg-page px-3 text-sm text-fg outline-none focus:border-accent disabled:opacity-60';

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

/** The form of one resource's record: one control per field kind, no validation of its own. */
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
  const { control, handleSubmit, reset, register } = useForm<FormValues>({
    defaultValues: initial,
  });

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
      onSubmit={handleSubmit((values) => onSubmit(values))}
      className="flex flex-1 flex-col gap-4"
    >
      {fields.map((field) => {
        const id = `${formId}-${field.key}`;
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
              <input id={id} type="text" className={inputClass} {...register(field.key)} />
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

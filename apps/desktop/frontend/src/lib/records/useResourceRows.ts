import { useQueries } from '@tanstack/react-query';
import { useCallback, useMemo, useRef } from 'react';
import { labelMap, linkFields, sameSources, withLabels, type LabelSource } from './labels';
import { localListQuery, useLocalList } from './localStore';
import type { FieldDef, ResourceDef, Row } from './types';

const mapCache = new WeakMap<readonly Row[], Map<string, string>>();
const EMPTY_MAP = new Map<string, string>();

function cachedLabelMap(list: readonly Row[] | undefined): Map<string, string> {
  if (!list) return EMPTY_MAP;
  let map = mapCache.get(list);
  if (!map) {
    map = labelMap(list);
    mapCache.set(list, map);
  }
  return map;
}

/**
 * The label sources of a resource's link fields, each from the local list of its linked model.
 * A source keeps its identity while its list is unchanged.
 */
export function useLabelSources(fields: readonly FieldDef[]): LabelSource[] {
  const links = useMemo(() => linkFields(fields), [fields]);
  const models = useMemo(() => [...new Set(links.map((l) => l.model))], [links]);
  const combine = useCallback(
    (results: { data?: Row[] }[]) =>
      links.map((link) => ({
        key: link.key,
        labels: cachedLabelMap(results[models.indexOf(link.model)]?.data),
      })),
    [links, models],
  );
  const sources = useQueries({ queries: models.map((m) => localListQuery(m)), combine });
  // A re-read that changed no linked list keeps the same sources, so no row is derived again.
  const kept = useRef(sources);
  if (!sameSources(kept.current, sources)) kept.current = sources;
  return kept.current;
}

/**
 * A resource's local list with a `…_label` field per link (the linked record's display label),
 * re-read every 3 seconds. A list that cannot be read gives no rows.
 */
export function useResourceRows(resource: Pick<ResourceDef, 'model' | 'fields'>) {
  const list = useLocalList(resource.model);
  const sources = useLabelSources(resource.fields);
  const data = list.data;
  const rows = useMemo(() => (data ? withLabels(data, sources) : undefined), [data, sources]);
  return { rows, loading: list.isLoading };
}

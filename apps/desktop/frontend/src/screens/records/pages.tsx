import { resourcePages, type ResourcePages } from '../../lib/records';
import { RESOURCES } from './resources';

/** The list, new and edit pages of one of the plain-record resources. */
export function pagesFor(model: string): ResourcePages {
  const resource = RESOURCES[model];
  if (!resource) throw new Error(`no record screens for ${model}`);
  return resourcePages(resource);
}

// The synchronised models, from the registry the native programs are built from too
// (libs/models/models.json). Lists of models in the interface are derived from here.
import registry from '../../../../../libs/models/models.json';

export interface ModelEntry {
  /** The table's name on the wire, in the local store and in the routes. */
  name: string;
  /** Its name on screen. */
  title: string;
  /** For a line model: the document model the line belongs to. */
  parent?: string;
  /** For a line model: the member that names its document. */
  parent_key?: string;
  /** Lists of this model are read page by page from the server, not from the local copy. */
  server_listed?: boolean;
  /** The interface has screens of its own for the model, not the generic record screens. */
  own_screens?: boolean;
  /** Not among the host's sync tables: its screens synchronise it (useSyncOnOpen). */
  on_demand?: boolean;
}

/** Every synchronised model, in the order the engine pulls them. */
export const MODELS: readonly ModelEntry[] = registry.models;

/** The models whose lists come from the server (the posted documents). */
export const SERVER_LISTED_MODELS: ReadonlySet<string> = new Set(
  MODELS.filter((m) => m.server_listed).map((m) => m.name),
);

/** The models shown with the generic record screens: all but the posted documents and the
 * models with screens of their own. */
export const RECORD_MODELS: readonly string[] = MODELS.filter(
  (m) => !m.server_listed && !m.own_screens,
).map((m) => m.name);

/** The line model of a document model and the member naming the document, if it has lines. */
export function lineTableOf(document: string): [table: string, parentKey: string] | null {
  const line = MODELS.find((m) => m.parent === document);
  return line?.parent_key ? [line.name, line.parent_key] : null;
}

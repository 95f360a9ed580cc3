// Shapes of the record framework: table columns, form fields and resource definitions.

/** One record as the local store or the server hands it over. */
export type Row = Record<string, unknown>;

export type CellFormat =
  | 'text'
  | 'money'
  | 'currency'
  | 'date'
  | 'relative'
  | 'boolean'
  | 'badge'
  | 'email'
  | 'link'
  | 'image';

export interface Column {
  /** The record field shown; for a link, the derived label field (`parent_label`). */
  key: string;
  label: string;
  format: CellFormat;
  /** Sortable unless false. */
  sortable?: boolean;
}

export type FieldKind = 'text' | 'longtext' | 'date' | 'checkbox' | 'money' | 'integer' | 'link';

export interface PlainField {
  key: string;
  label: string;
  kind: Exclude<FieldKind, 'link'>;
}

export interface LinkField {
  key: string;
  label: string;
  kind: 'link';
  /** The linked resource's model name; options come from its local list. */
  model: string;
}

export type FieldDef = PlainField | LinkField;

/** Everything the list, new and edit pages of one local-store resource need. */
export interface ResourceDef {
  /** The model name: local-store table, route segment and query key. */
  model: string;
  /** Plural title, such as "Tax Rates". */
  title: string;
  /** Singular without spaces, such as "TaxRate". */
  singular: string;
  fields: FieldDef[];
  columns: Column[];
  searchKeys: string[];
  /** The list offers CSV import. */
  importable?: boolean;
  /**
   * A screen of its own that edits a record with what belongs to it (a journal entry with its
   * lines): the list's new button and a click on a row open it; the drawer still edits the
   * record's own fields.
   */
  editor?: { newPath: string; editPath: (id: string) => string };
}

/** The values a record form submits: one entry per field, under its key. */
export type FormValues = Record<string, unknown>;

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

export type FieldKind =
  'text' | 'longtext' | 'date' | 'checkbox' | 'money' | 'integer' | 'link' | 'choice' | 'percent';

/** What the server checks on a field, checked before saving so nothing it refuses is saved. */
export interface FieldRules {
  required?: boolean;
  /** Most characters of a text. */
  maxLength?: number;
  /** Smallest and largest number (integers; percentages in percent). */
  min?: number;
  max?: number;
  /** A text's shape: a three-letter currency code, a month and day (MM-DD), an e-mail address. */
  format?: 'currency' | 'monthDay' | 'email';
}

interface FieldBase {
  key: string;
  label: string;
  rules?: FieldRules;
}

export interface PlainField extends FieldBase {
  kind: Exclude<FieldKind, 'link' | 'choice'>;
}

export interface LinkField extends FieldBase {
  kind: 'link';
  /** The linked resource's model name; options come from its local list. */
  model: string;
}

/** A value from a fixed set, offered as a drop-down; a stored value outside the set is kept. */
export interface ChoiceField extends FieldBase {
  kind: 'choice';
  /** The fixed values, or "currencies": the company's currencies from the local store. */
  options: readonly string[] | 'currencies';
}

export type FieldDef = PlainField | LinkField | ChoiceField;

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
   * The server keeps one record of this kind and refuses a second: the list offers its new
   * button only while it has none.
   */
  single?: boolean;
  /**
   * A screen of its own that edits a record with what belongs to it (a journal entry with its
   * lines): the list's new button and a click on a row open it; the drawer still edits the
   * record's own fields.
   */
  editor?: { newPath: string; editPath: (id: string) => string };
}

/** The values a record form submits: one entry per field, under its key. */
export type FormValues = Record<string, unknown>;

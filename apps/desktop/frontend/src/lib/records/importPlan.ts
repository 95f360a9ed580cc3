// What an imported CSV table becomes: its header matched to the resource's fields, and each row
// turned into the fields of one new record. A single cell that cannot be read stops the whole
// import, so a file is either taken as a whole or not at all.
import type { CsvTable } from './csv';
import { readCell, type CellContext } from './importCells';
import { labelKeyFor } from './labels';
import type { FieldDef, ResourceDef, Row } from './types';

/** One reason a file cannot be imported, with the row, column and cell it concerns. */
export interface ImportProblem {
  /** Row number in the file (the header is row 1); absent for the file as a whole. */
  row?: number;
  /** The column's header text. */
  column?: string;
  /** The cell's text. */
  value?: string;
  why: string;
}

export interface PlannedRecord {
  row: number;
  fields: Row;
}

export type ImportPlan = { records: PlannedRecord[] } | { problems: ImportProblem[] };

export type ImportTarget = Pick<ResourceDef, 'title' | 'fields' | 'columns'>;

/** "Unit Price" → "unit_price": trimmed, lower-cased, each run of white space one "_". */
export function headerKey(text: string): string {
  return text.trim().toLowerCase().replace(/\s+/g, '_');
}

// Kept by the local store itself: a file may carry them (a JSON-minded export), but a new
// record always gets its own.
const STORE_KEYS = ['id', 'version', 'created_at', 'updated_at'];

/**
 * Header names → the field they fill, or null for columns the table shows but a record does not
 * take (its created time). A field is found by its key, by its label, and for a link also by
 * its label column, which is what the export writes.
 */
export function headerFields(target: ImportTarget): Map<string, FieldDef | null> {
  const names = new Map<string, FieldDef | null>();
  const add = (name: string, field: FieldDef | null) => {
    if (!names.has(name)) names.set(name, field);
  };
  for (const field of target.fields) {
    add(headerKey(field.key), field);
    add(headerKey(field.label), field);
    if (field.kind === 'link') add(labelKeyFor(field.key), field);
  }
  for (const column of target.columns) {
    const field = target.fields.find(
      (f) => f.key === column.key || (f.kind === 'link' && labelKeyFor(f.key) === column.key),
    );
    add(headerKey(column.label), field ?? null);
    add(headerKey(column.key), field ?? null);
  }
  for (const key of STORE_KEYS) add(key, null);
  return names;
}

/** The linked models whose records a file's header asks to look up. */
export function linkedModels(target: ImportTarget, header: readonly string[]): string[] {
  const names = headerFields(target);
  const models = new Set<string>();
  for (const cell of header) {
    const field = names.get(headerKey(cell));
    if (field?.kind === 'link') models.add(field.model);
  }
  return [...models];
}

interface ImportColumn {
  index: number;
  header: string;
  field: FieldDef;
}

function columnsOf(
  table: CsvTable,
  target: ImportTarget,
  problems: ImportProblem[],
): ImportColumn[] {
  const names = headerFields(target);
  const columns: ImportColumn[] = [];
  const taken = new Map<string, string>();
  table.header.forEach((cell, index) => {
    const header = cell.trim();
    if (header === '') {
      const used = table.rows.find((r) => (r.cells[index] ?? '').trim() !== '');
      if (used) {
        problems.push({
          row: used.row,
          column: `column ${index + 1}`,
          why: 'this column has no name in the header row',
        });
      }
      return;
    }
    const key = headerKey(header);
    if (!names.has(key)) {
      problems.push({
        row: table.headerRow,
        column: header,
        why: `${target.title} has no field of this name`,
      });
      return;
    }
    const field = names.get(key);
    if (!field) return;
    const earlier = taken.get(field.key);
    if (earlier !== undefined) {
      problems.push({
        row: table.headerRow,
        column: header,
        why: `fills the same field as the column “${earlier}”`,
      });
      return;
    }
    taken.set(field.key, header);
    columns.push({ index, header, field });
  });
  return columns;
}

/**
 * The records a CSV table makes for a resource, or every problem found. An empty cell leaves its
 * field out of the record, as a record created without it; a row whose cells are all left out
 * or that holds more cells than the header names is a problem, as is any header that names no
 * field of the resource.
 */
export function planImport(
  table: CsvTable,
  target: ImportTarget,
  context: CellContext,
): ImportPlan {
  const problems: ImportProblem[] = [];
  const columns = columnsOf(table, target, problems);
  const records: PlannedRecord[] = [];
  for (const { row, cells } of table.rows) {
    const extra = cells.slice(table.header.length).filter((c) => c.trim() !== '');
    if (extra.length > 0) {
      problems.push({
        row,
        why: `this row has ${cells.length} cells, but the header names ${table.header.length} columns`,
      });
      continue;
    }
    const fields: Row = {};
    let filled = 0;
    for (const { index, header, field } of columns) {
      const text = cells[index] ?? '';
      if (text.trim() === '') continue;
      filled++;
      const result = readCell(field, text, context);
      if ('why' in result) problems.push({ row, column: header, value: text, why: result.why });
      else fields[field.key] = result.value;
    }
    if (filled === 0 && columns.length > 0) {
      problems.push({ row, why: `this row has no value for any field of ${target.title}` });
      continue;
    }
    records.push({ row, fields });
  }
  if (columns.length === 0 && problems.length === 0) {
    problems.push({ why: `The header row names no field of ${target.title}.` });
  }
  return problems.length > 0 ? { problems } : { records };
}

const MAX_VALUE_SHOWN = 60;

function shown(value: string): string {
  const oneLine = value.replace(/\r?\n/g, ' ↵ ');
  return oneLine.length > MAX_VALUE_SHOWN ? `${oneLine.slice(0, MAX_VALUE_SHOWN - 1)}…` : oneLine;
}

/** "Row 4, Quantity “three”: not a whole number". */
export function problemText(problem: ImportProblem): string {
  if (problem.row === undefined) return problem.why;
  let where = `Row ${problem.row}`;
  if (problem.column !== undefined) where += `, ${problem.column}`;
  if (problem.value !== undefined) where += ` “${shown(problem.value)}”`;
  return `${where}: ${problem.why}`;
}

// The record table's CSV and JSON exports, and reading a CSV file back into cells.
import Papa from 'papaparse';
import { plainText } from './cells';
import type { Column, Row } from './types';

/** "Tax Rates" → "tax-rates.csv". */
export function exportFileName(title: string, extension: 'csv' | 'json'): string {
  return `${title.toLowerCase().replace(/\s+/g, '-')}.${extension}`;
}

function csvCell(text: string): string {
  return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** Header of the column labels, then one line per row; "\n" between lines, none at the end. */
export function toCsv(rows: readonly Row[], columns: readonly Column[], now = Date.now()): string {
  const lines = [columns.map((c) => csvCell(c.label)).join(',')];
  for (const row of rows) {
    lines.push(columns.map((c) => csvCell(plainText(row[c.key], c.format, now))).join(','));
  }
  return lines.join('\n');
}

export function toJson(rows: readonly Row[]): string {
  return JSON.stringify(rows, null, 2);
}

/** One record of a CSV file: its row number in the file (the header is row 1) and its cells. */
export interface CsvRow {
  row: number;
  cells: string[];
}

export interface CsvTable {
  /** The first row with any text: the column names. */
  header: string[];
  headerRow: number;
  rows: CsvRow[];
}

/** Why a file could not be read as CSV, and where. */
export interface CsvFault {
  row: number;
  why: string;
}

export type CsvRead = { table: CsvTable } | { fault: CsvFault };

const QUOTE_FAULTS: Record<string, string> = {
  MissingQuotes: 'a quoted cell is not closed',
  InvalidQuotes: 'a quoted cell has text after its closing quote',
};

const isBlankRow = (cells: readonly string[]) => cells.every((c) => c.trim() === '');

/**
 * Reads CSV text as RFC 4180: quoted cells may hold commas, doubled quotes and line breaks, a
 * byte-order mark is dropped, and rows may end in CR LF, LF or CR. A line break inside a cell is
 * kept as a line feed, the form the record forms write. Rows with no text in any cell are left
 * out; row numbers still count them, so they match what a spreadsheet shows. A file that breaks
 * the quoting rules is refused as a whole, since its cells can no longer be told apart.
 */
export function readCsv(text: string): CsvRead {
  const normalised = text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  const parsed = Papa.parse<string[]>(normalised, {
    delimiter: ',',
    newline: '\n',
    quoteChar: '"',
    escapeChar: '"',
    header: false,
    dynamicTyping: false,
    skipEmptyLines: false,
  });
  const broken = parsed.errors.find((e) => e.type === 'Quotes') ?? parsed.errors[0];
  if (broken) {
    return {
      fault: {
        row: (broken.row ?? 0) + 1,
        why: QUOTE_FAULTS[broken.code] ?? broken.message,
      },
    };
  }
  const rows: CsvRow[] = [];
  let header: CsvRow | null = null;
  parsed.data.forEach((cells, index) => {
    if (isBlankRow(cells)) return;
    if (header === null) header = { row: index + 1, cells };
    else rows.push({ row: index + 1, cells });
  });
  const first: CsvRow = header ?? { row: 1, cells: [] };
  return { table: { header: first.cells, headerRow: first.row, rows } };
}

// The record table's CSV and JSON exports and its CSV import.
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

/**
 * Splits one line into fields: outside quotes a comma ends a field and a double quote opens a
 * quoted part; inside, two double quotes give one and a single one closes the part.
 */
export function splitCsvLine(line: string): string[] {
  const fields: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (quoted) {
      if (ch === '"') {
        if (line[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
    } else if (ch === ',') {
      fields.push(field);
      field = '';
    } else if (ch === '"') {
      quoted = true;
    } else {
      field += ch;
    }
  }
  fields.push(field);
  return fields;
}

/** "Unit Price" → "unit_price". */
export function headerKey(text: string): string {
  return text.trim().toLowerCase().replace(/\s+/g, '_');
}

/**
 * One record per non-blank line after the header, every value as text. The file is read line by
 * line, so a quoted cell holding a line feed splits into two records. Fewer than two non-blank
 * lines give null (nothing to import).
 */
export function parseCsvImport(text: string): Row[] | null {
  const lines = text.split(/\r?\n/).filter((line) => line.trim() !== '');
  if (lines.length < 2) return null;
  const header = splitCsvLine(lines[0]).map(headerKey);
  return lines.slice(1).map((line) => {
    const fields = splitCsvLine(line);
    const record: Row = {};
    header.forEach((key, i) => {
      if (key !== '') record[key] = fields[i] ?? '';
    });
    return record;
  });
}

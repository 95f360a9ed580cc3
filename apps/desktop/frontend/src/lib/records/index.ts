// The record framework: table, drawer, searchable select, record form, local-store operations
// and the list/new/edit pages of a resource. Screens import from here.
export type {
  CellFormat,
  Column,
  FieldDef,
  FieldKind,
  FieldRules,
  ChoiceField,
  FormValues,
  ResourceDef,
  Row,
} from './types';
export { asText, displayLabel, labelKeyFor, labelMap, linkFields, withLabels } from './labels';
export type { LabelSource } from './labels';
export { isMoney, plainText } from './cells';
export { CellView } from './Cell';
export { exportFileName, readCsv, toCsv, toJson } from './csv';
export type { CsvRead, CsvRow, CsvTable } from './csv';
export { planImport, problemText } from './importPlan';
export type { ImportPlan, ImportProblem } from './importPlan';
export { ImportStatus } from './ImportStatus';
export { useCsvImport, type ImportState } from './useCsvImport';
export { RecordTable, type RecordTableProps } from './RecordTable';
export { Drawer, DrawerFooter, type DrawerProps } from './Drawer';
export {
  SearchableSelect,
  type SearchableSelectProps,
  type SelectOption,
} from './SearchableSelect';
export { RecordForm, inputClass, optionsOf, useLocalLinkOptions } from './RecordForm';
export type { RecordFormProps } from './RecordForm';
export { formValuesFrom, linkPlaceholder } from './formValues';
export {
  createRecord,
  deleteRecord,
  LIST_REFRESH_MS,
  localListKey,
  localListQuery,
  markModelStale,
  runEach,
  updateRecord,
  useLocalList,
  useLocalRecord,
  useRecordActions,
} from './localStore';
export { useLabelSources, useResourceRows } from './useResourceRows';
export {
  ResourceEditPage,
  ResourceListPage,
  ResourceNewPage,
  resourcePages,
  type ResourcePages,
} from './ResourcePages';
export { listRoute, resourceTexts } from './texts';

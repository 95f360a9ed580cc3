// Query keys of the shared query cache. Keys are arrays; a screen that marks a resource stale
// uses the resource's first segment, so everything cached under it refreshes together.
export const queryKeys = {
  me: ['me'] as const,
  myPermissions: ['my-permissions'] as const,
  queuedCommands: ['queued-commands'] as const,
  totpStatus: ['totp-status'] as const,
  localBackups: ['local-backups'] as const,
  setupStatus: ['setup-status'] as const,
  syncTables: ['sync-tables'] as const,
  /** A synchronised table's local list, or one record of it. */
  model: (model: string) => [model] as const,
  record: (model: string, id: string) => [model, id] as const,
  /** A document kind's server list, or one document. */
  documents: (kind: string) => [kind] as const,
  document: (kind: string, id: string) => [kind, id] as const,
  report: (id: string, params: Record<string, unknown>) => ['report', id, params] as const,
};

/** The kinds marked stale after any document action. */
export const DOCUMENT_DEPENDENT_KEYS = [
  'invoices',
  'bills',
  'payments',
  'expenses',
  'journal_entries',
  'queued-commands',
] as const;

// Shapes the host hands to the pages and the server answers with.

/** An amount of money as a signed count of minor units and a three-letter currency code. */
export interface Money {
  amount: number;
  currency: string;
}

export interface SyncStatus {
  reachable: boolean;
  force_offline: boolean;
  auto_sync: boolean;
  syncing: boolean;
  pending: number;
  queued_docs?: number;
  rejected_docs?: number;
  last_sync?: string;
  last_error?: string;
  device_id?: string;
  tables?: string[];
  refused: number;
  last_run_failed: boolean;
  last_errors?: string[];
  needs_sign_in: boolean;
  never_pulled?: string[];
  downloaded?: number;
  download_total?: number;
  next_attempt?: string;
}

export interface SyncResult {
  pushed: number;
  pulled: number;
  conflicts: number;
  errors?: string[];
  started_at: string;
  finished_at: string;
}

/** One outbox row; member names are the engine's field names as they stand. */
export interface OutboxEntry {
  ID: number;
  Model: string;
  EntityID: string;
  Op: string;
  Data: string | null;
  Version: number;
  CreatedAt: number;
  HasConflict: boolean;
  ServerData: string | null;
  ServerVersion: number;
  ConflictMsg: string;
  Refused: boolean;
  RefusedMsg: string;
}

/** A document command as the interface builds it for the host's queue. */
export interface CommandInput {
  id: string;
  method: 'POST' | 'PUT' | 'DELETE';
  path: string;
  body?: unknown;
  parent_index: number;
  kind: string;
  label: string;
}

/** A document command as the host keeps and lists it. */
export interface Command {
  id: string;
  seq: number;
  method: string;
  path: string;
  parent_id: string;
  kind: string;
  label: string;
  status: string;
  error: string;
  attempts: number;
  result_id: string;
  created_at: number;
  done_at: number;
}

export interface FlushResult {
  applied: number;
  rejected: number;
}

export interface UpdateInfo {
  available: boolean;
  current: string;
  latest: string;
  notes?: string;
  released?: string;
  size?: number;
}

export type JsonObject = Record<string, unknown>;

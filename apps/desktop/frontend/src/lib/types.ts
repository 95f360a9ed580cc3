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
  /** Outbox rows whose last push the server refused (they keep waiting and are sent again). */
  refused?: number;
  /** The last finished run failed: the server was unreachable or a step errored. */
  last_run_failed?: boolean;
  /** The last finished run's errors. */
  last_errors?: string[];
  /** The user must sign in again: renewing the session failed. */
  needs_sign_in?: boolean;
  /** Tables that have never been pulled to the end in this store (the first download). */
  never_pulled?: string[];
  /** Records stored so far by the first download; present with never_pulled. */
  downloaded?: number;
  /** Records the first download holds, as far as the server has told. */
  download_total?: number;
  /** When the next automatic run may start after failures (RFC 3339, local zone). */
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
  /** The server refused the last push of this change; it keeps waiting and is sent again. */
  Refused: boolean;
  /** The server's reason for the refusal; "" when not refused. */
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

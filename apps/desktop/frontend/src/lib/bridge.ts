// The one way into the desktop host. Every host operation has a wrapper here; the host group
// degrades to a harmless browser fallback, the local-data group fails outside the desktop window.
import type { BridgeMethod } from './bridgeMethods';
import type {
  Command,
  CommandInput,
  FlushResult,
  JsonObject,
  OutboxEntry,
  SyncResult,
  SyncStatus,
  UpdateInfo,
} from './types';

type HostMethod = (...args: unknown[]) => Promise<unknown>;
type HostApp = Record<string, HostMethod | undefined>;

declare global {
  interface Window {
    go?: { main?: { App?: HostApp } };
  }
}

function findHostApp(): HostApp | null {
  if (typeof window === 'undefined') return null;
  const app = window.go?.main?.App;
  return app && typeof app === 'object' ? app : null;
}

// Decided once, when this module is first loaded; never looked at again.
const hostApp = findHostApp();
const desktop = hostApp !== null;
// The local-data group keeps its own flag, decided by the same rule.
const localDataApp = findHostApp();

export const BROWSER_VERSION = '0.1.0-dev';
export const TOKEN_KEYS = ['access_token', 'refresh_token'] as const;
export type TokenKey = (typeof TOKEN_KEYS)[number];

function call<T>(app: HostApp, method: BridgeMethod, ...args: unknown[]): Promise<T> {
  const fn = app[method];
  if (typeof fn !== 'function') {
    return Promise.reject(new Error(`the desktop app has no method ${method}`));
  }
  return fn(...args) as Promise<T>;
}

/**
 * The status of a program with nothing to sync: outside the window, and before the first poll.
 * Only the five original members; the host's newer ones read as nothing refused or failed when
 * absent.
 */
export const QUIET_SYNC_STATUS: Readonly<SyncStatus> = Object.freeze({
  reachable: true,
  force_offline: false,
  auto_sync: true,
  syncing: false,
  pending: 0,
});

function browserStatus(): SyncStatus {
  return { ...QUIET_SYNC_STATUS };
}

export function hasDesktop(): boolean {
  return desktop;
}

// ---- Tokens ----

export async function setToken(key: string, value: string): Promise<void> {
  if (hostApp) {
    await call(hostApp, 'SetToken', key, value);
    return;
  }
  localStorage.setItem(key, value);
}

export async function getToken(key: string): Promise<string> {
  if (hostApp) {
    const value = await call<unknown>(hostApp, 'GetToken', key);
    return typeof value === 'string' ? value : '';
  }
  return localStorage.getItem(key) ?? '';
}

/** Whether an access token is stored; a store that cannot be read counts as none. */
export async function hasAccessToken(): Promise<boolean> {
  try {
    return (await getToken('access_token')) !== '';
  } catch {
    return false;
  }
}

export async function deleteToken(key: string): Promise<void> {
  if (hostApp) {
    await call(hostApp, 'DeleteToken', key);
    return;
  }
  localStorage.removeItem(key);
}

/**
 * Renews the sign-in in the host, with the refresh token it keeps, one renewal at a time shared
 * with the sync engine; the host stores both new tokens. Resolves with the new access token.
 */
export async function refreshSession(): Promise<string> {
  if (!hostApp) throw new Error('Renewing the session through the host needs the desktop app');
  const answer = await call<{ access_token?: unknown } | null>(hostApp, 'RefreshSession');
  const token = answer?.access_token;
  if (typeof token !== 'string' || token === '') throw new Error('The server sent no tokens');
  return token;
}

/** Tells the host that the user has just signed in, so that the first sync starts at once. */
export async function syncAfterSignIn(): Promise<void> {
  if (hostApp) await call(hostApp, 'SyncAfterSignIn');
}

// ---- Window and platform ----

export async function minimise(): Promise<void> {
  if (hostApp) await call(hostApp, 'MinimiseWindow');
}

export async function toggleMaximise(): Promise<void> {
  if (hostApp) await call(hostApp, 'ToggleMaximise');
}

export async function closeWindow(): Promise<void> {
  if (hostApp) await call(hostApp, 'CloseWindow');
}

export type Platform = 'windows' | 'darwin' | 'linux';

export function platformFromUserAgent(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'darwin';
  if (ua.includes('linux')) return 'linux';
  return 'windows';
}

export async function getPlatform(): Promise<string> {
  if (hostApp) return call<string>(hostApp, 'GetPlatform');
  return platformFromUserAgent(typeof navigator === 'undefined' ? '' : navigator.userAgent);
}

export async function getAppVersion(): Promise<string> {
  if (hostApp) return call<string>(hostApp, 'GetAppVersion');
  return BROWSER_VERSION;
}

// ---- Files ----

const CHUNK = 32768;

/** Standard base64 of the bytes, built in slices so no call receives more than 32,768 arguments. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK) as unknown as number[]);
  }
  return btoa(binary);
}

export type FileBytes = ArrayBuffer | Uint8Array;

function asUint8(bytes: FileBytes): Uint8Array {
  return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
}

function browserDownload(name: string, bytes: Uint8Array, mediaType: string): void {
  const blob = new Blob([bytes as BlobPart], { type: mediaType });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

/** Saves bytes through the host's save dialog; null when the user cancelled. */
export async function saveFile(
  title: string,
  suggestedName: string,
  bytes: FileBytes,
  mediaType: string,
): Promise<string | null> {
  const data = asUint8(bytes);
  if (hostApp) {
    const path = await call<unknown>(
      hostApp,
      'SaveFile',
      title,
      suggestedName,
      bytesToBase64(data),
    );
    return typeof path === 'string' && path !== '' ? path : null;
  }
  browserDownload(suggestedName, data, mediaType);
  return suggestedName;
}

export async function chooseFolder(title: string): Promise<string | null> {
  if (hostApp) {
    const path = await call<unknown>(hostApp, 'ChooseFolder', title);
    return typeof path === 'string' && path !== '' ? path : null;
  }
  return null;
}

// ---- Sync status and settings ----

export async function getSyncTables(): Promise<string[]> {
  if (hostApp) {
    const tables = await call<unknown>(hostApp, 'GetSyncTables');
    return Array.isArray(tables) ? (tables as string[]) : [];
  }
  return [];
}

export async function setOfflineMode(on: boolean): Promise<void> {
  if (hostApp) await call(hostApp, 'SetOfflineMode', on);
}

export async function getSyncStatus(): Promise<SyncStatus> {
  if (hostApp) return call<SyncStatus>(hostApp, 'GetSyncStatus');
  return browserStatus();
}

export async function setAutoSync(on: boolean): Promise<void> {
  if (hostApp) await call(hostApp, 'SetAutoSync', on);
}

export async function syncNow(): Promise<SyncResult | null> {
  if (hostApp) return call<SyncResult>(hostApp, 'SyncNow');
  return null;
}

// ---- Document command queue ----

export async function queueCommands(commands: CommandInput[]): Promise<Command[]> {
  if (hostApp) return call<Command[]>(hostApp, 'QueueCommands', commands);
  throw new Error('Queuing needs the desktop app');
}

export async function getQueuedCommands(): Promise<Command[]> {
  if (hostApp) {
    const list = await call<Command[] | null>(hostApp, 'GetQueuedCommands');
    return Array.isArray(list) ? list : [];
  }
  return [];
}

export async function discardCommand(id: string): Promise<void> {
  if (hostApp) await call(hostApp, 'DiscardCommand', id);
}

export async function retryCommand(id: string): Promise<void> {
  if (hostApp) await call(hostApp, 'RetryCommand', id);
}

export async function flushCommands(): Promise<FlushResult> {
  if (hostApp) return call<FlushResult>(hostApp, 'FlushCommands');
  return { applied: 0, rejected: 0 };
}

// ---- Updates ----

const UPDATES_DESKTOP_ONLY = 'Updates are only available in the desktop app.';

export async function updatesConfigured(): Promise<boolean> {
  if (hostApp) return (await call<unknown>(hostApp, 'UpdatesConfigured')) === true;
  return false;
}

export async function checkForUpdate(): Promise<UpdateInfo> {
  if (hostApp) return call<UpdateInfo>(hostApp, 'CheckForUpdate');
  throw new Error(UPDATES_DESKTOP_ONLY);
}

export async function installUpdate(): Promise<void> {
  if (hostApp) {
    await call(hostApp, 'InstallUpdate');
    return;
  }
  throw new Error(UPDATES_DESKTOP_ONLY);
}

// ---- Local data (desktop only) ----

export const DESKTOP_RUNTIME_REQUIRED = 'Synchronisation requires the desktop runtime';

function local<T>(method: BridgeMethod, ...args: unknown[]): Promise<T> {
  if (!localDataApp) return Promise.reject(new Error(DESKTOP_RUNTIME_REQUIRED));
  return call<T>(localDataApp, method, ...args);
}

export async function LocalCreate(table: string, id: string, record: JsonObject): Promise<void> {
  await local('LocalCreate', table, id, record);
}

export async function LocalUpdate(table: string, id: string, record: JsonObject): Promise<void> {
  await local('LocalUpdate', table, id, record);
}

export async function LocalDelete(table: string, id: string): Promise<void> {
  await local('LocalDelete', table, id);
}

export function LocalGet(table: string, id: string): Promise<JsonObject | null> {
  return local<JsonObject | null>('LocalGet', table, id);
}

export async function LocalList(table: string): Promise<JsonObject[]> {
  const list = await local<JsonObject[] | null>('LocalList', table);
  return Array.isArray(list) ? list : [];
}

export function Sync(tables: string[]): Promise<SyncResult> {
  return local<SyncResult>('Sync', tables);
}

export async function GetPendingChanges(): Promise<OutboxEntry[]> {
  if (!localDataApp) return [];
  const list = await call<OutboxEntry[] | null>(localDataApp, 'GetPendingChanges');
  return Array.isArray(list) ? list : [];
}

export async function ResolveConflict(
  table: string,
  id: string,
  merged: JsonObject,
  serverVersion: number,
): Promise<void> {
  await local('ResolveConflict', table, id, merged, serverVersion);
}

export async function ConfirmChange(table: string, id: string): Promise<void> {
  await local('ConfirmChange', table, id);
}

export async function RevertChange(table: string, id: string): Promise<void> {
  await local('RevertChange', table, id);
}

export async function RevertAll(): Promise<void> {
  await local('RevertAll');
}

function decodeBase64Utf8(text: string): string {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

/** Turns an outbox entry's Data or ServerData (JSON text or base64 of it) into an object. */
export function decodeOutboxData(text: string | null | undefined): JsonObject | null {
  if (!text) return null;
  const parsed = tryParse(text) ?? tryParse(tryDecode(text));
  return parsed;
}

function tryDecode(text: string): string | null {
  try {
    return decodeBase64Utf8(text.trim());
  } catch {
    return null;
  }
}

function tryParse(text: string | null): JsonObject | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' ? (value as JsonObject) : null;
  } catch {
    return null;
  }
}

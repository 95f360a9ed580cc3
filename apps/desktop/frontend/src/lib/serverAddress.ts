// Where the accounting server is. Kept apart from the HTTP client so the sign-in pages, which
// start before the client is loaded, read the same address.

export const API_VERSION = 'v1';
export const DEFAULT_SERVER_ADDRESS = 'http://localhost:8080/api';

declare global {
  interface Window {
    __CORB_API_URL__?: string;
  }
}

/** The server address: the host's injected choice, else the build setting, else the default. */
export function serverAddress(): string {
  const injected = typeof window !== 'undefined' ? window.__CORB_API_URL__ : undefined;
  if (typeof injected === 'string' && injected !== '') return injected;
  const built = import.meta.env.VITE_API_URL as string | undefined;
  if (typeof built === 'string' && built !== '') return built;
  return DEFAULT_SERVER_ADDRESS;
}

export function apiBaseURL(address: string = serverAddress()): string {
  return address.replace(/\/+$/, '') + '/' + API_VERSION;
}

import { useEffect, useState } from 'react';
// The plain client: the dot is drawn on the sign-in page too, before the full one is loaded.
import { request } from '../http';

export const HEALTH_PERIOD_MS = 15_000;
export const HEALTH_LIMIT_MS = 5_000;
export const HEALTH_PATH = '/health';

export interface OnlineStatus {
  isOnline: boolean;
  lastCheckedAt: Date | null;
}

function browserSaysOnline(): boolean {
  return typeof navigator === 'undefined' || typeof navigator.onLine !== 'boolean'
    ? true
    : navigator.onLine;
}

/** One health check: true on a 2xx answer within the time limit, false on anything else. */
export async function checkHealth(): Promise<boolean> {
  try {
    await request('GET', HEALTH_PATH, undefined, { timeout: HEALTH_LIMIT_MS });
    return true;
  } catch {
    return false;
  }
}

/** Whether the server answers, checked now, every 15 s and when the browser comes back online. */
export function useOnlineStatus(): OnlineStatus {
  const [state, setState] = useState<OnlineStatus>(() => ({
    isOnline: browserSaysOnline(),
    lastCheckedAt: null,
  }));

  useEffect(() => {
    let active = true;
    const markOffline = () => setState({ isOnline: false, lastCheckedAt: new Date() });
    const check = async () => {
      if (!browserSaysOnline()) {
        if (active) markOffline();
        return;
      }
      const ok = await checkHealth();
      if (active) setState({ isOnline: ok, lastCheckedAt: new Date() });
    };
    const onOnline = () => void check();
    const onOffline = () => markOffline();

    void check();
    const timer = setInterval(() => void check(), HEALTH_PERIOD_MS);
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    return () => {
      active = false;
      clearInterval(timer);
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
    };
  }, []);

  return state;
}

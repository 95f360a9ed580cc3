// The addresses the start-up draws itself, before the application (and its router) is loaded.
import type { SignedOutPage } from '../screens/auth/signedOutHost';

export const PAGE_ADDRESS: Record<SignedOutPage, string> = {
  login: '#/auth/login',
  setup: '#/auth/setup',
};

export const APP_ADDRESS = '#/app';

/**
 * What a window address opens: "index" for the root (it redirects by the token), a signed-out
 * page, or null for every other address, which only the application knows.
 */
export function startTarget(hash: string): 'index' | SignedOutPage | null {
  const path = hash.replace(/^#/, '').split(/[?#]/)[0].replace(/\/+$/, '');
  if (path === '') return 'index';
  if (path === '/auth' || path === '/auth/login') return 'login';
  if (path === '/auth/setup') return 'setup';
  return null;
}

import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Generous waits: a loaded two-core machine renders lazily loaded routes slowly.
configure({ asyncUtilTimeout: 5000 });

// jsdom has no layout to scroll; the router restores the scroll position on every navigation.
window.scrollTo = () => undefined;

afterEach(() => {
  cleanup();
  localStorage.clear();
  sessionStorage.clear();
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
});

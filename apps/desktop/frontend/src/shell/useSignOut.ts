import { useNavigate } from '@tanstack/react-router';
import { useCallback } from 'react';
import { useLogout } from '../lib/session';

/** Signs out and lands on the sign-in page. */
export function useSignOut(): () => Promise<void> {
  const logout = useLogout();
  const navigate = useNavigate();
  return useCallback(async () => {
    await logout();
    await navigate({ to: '/auth/login' });
  }, [logout, navigate]);
}

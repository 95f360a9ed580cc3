import { useQueryClient } from '@tanstack/react-query';
import { Outlet, useNavigate } from '@tanstack/react-router';
import { useMemo } from 'react';
import { queryKeys } from '../lib/queryKeys';
import {
  SignedOutHostContext,
  type SignedOutHost,
  type SignedOutPage,
} from '../screens/auth/signedOutHost';
import { SignedOutFrame } from './SignedOutFrame';

const PAGE_ROUTE = { login: '/auth/login', setup: '/auth/setup' } as const;

/** The signed-out layout inside the router: its pages move on by navigating. */
export function AuthShell() {
  const navigate = useNavigate();
  const client = useQueryClient();
  const host = useMemo<SignedOutHost>(
    () => ({
      enterApp: async (user) => {
        client.setQueryData(queryKeys.me, user);
        await navigate({ to: '/app' });
      },
      go: (page: SignedOutPage, replace = false) => navigate({ to: PAGE_ROUTE[page], replace }),
    }),
    [client, navigate],
  );
  return (
    <SignedOutHostContext.Provider value={host}>
      <SignedOutFrame>
        <Outlet />
      </SignedOutFrame>
    </SignedOutHostContext.Provider>
  );
}

import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { RouterProvider } from '@tanstack/react-router';
import { useState } from 'react';
import { ConfirmProvider } from './lib/confirm';
import { createQueryClient } from './lib/queryClient';
import { ThemeProvider } from './lib/theme/ThemeProvider';
import type { ThemePreset } from './lib/theme/presets';
import { createAppRouter, type AppRouter } from './router/router';

export interface AppProps {
  router?: AppRouter;
  queryClient?: QueryClient;
  preset?: ThemePreset;
}

/** Theme, query cache, confirmation dialog and router, from the outside in. */
export function App({ router, queryClient, preset }: AppProps) {
  const [client] = useState(() => queryClient ?? createQueryClient());
  const [appRouter] = useState(() => router ?? createAppRouter());
  return (
    <ThemeProvider preset={preset}>
      <QueryClientProvider client={client}>
        <ConfirmProvider>
          <RouterProvider router={appRouter} />
        </ConfirmProvider>
      </QueryClientProvider>
    </ThemeProvider>
  );
}

import { QueryClient } from '@tanstack/react-query';

/** The page's query cache: fresh for 30 s, one retry for reads, none for actions. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 30_000, retry: 1, refetchOnWindowFocus: false },
      mutations: { retry: false },
    },
  });
}

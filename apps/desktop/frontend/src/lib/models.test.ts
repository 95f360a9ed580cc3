// Every list of models in the interface agrees with the registry the native programs use.
import { describe, expect, it } from 'vitest';
import { RESOURCE_ROUTES } from '../router/routeTable';
import { routes as documentRoutes } from '../screens/documents/routes';
import { RESOURCES } from '../screens/records/resources';
import { routes as recordRoutes } from '../screens/records/routes';
import { routes as recurringRoutes } from '../screens/recurring/routes';
import { DOCUMENT_KINDS } from './documents/kinds';
import { lineTableOf, MODELS, RECORD_MODELS, SERVER_LISTED_MODELS } from './models';

const sorted = (names: Iterable<string>) => [...names].sort();

describe('the model registry', () => {
  it('gives every model screens: record screens, a document editor, or its own', () => {
    expect(sorted(Object.keys(RESOURCES))).toEqual(sorted(RECORD_MODELS));
    expect(sorted(DOCUMENT_KINDS)).toEqual(sorted(SERVER_LISTED_MODELS));
    const paths = new Set(
      [...recordRoutes, ...documentRoutes, ...recurringRoutes].map((r) => r.path),
    );
    for (const { name } of MODELS) {
      expect(paths).toContain(`/app/${name}/`);
      expect(paths).toContain(`/app/${name}/$id/edit`);
    }
  });

  it('titles every route and names the line table of each document kind', () => {
    expect(RESOURCE_ROUTES.map(([model]) => model)).toEqual(MODELS.map((m) => m.name));
    expect(RESOURCE_ROUTES).toContainEqual(['tax_rates', 'Tax Rates']);
    expect(DOCUMENT_KINDS.map(lineTableOf)).toEqual([
      ['invoice_lines', 'invoice_id'],
      ['bill_lines', 'bill_id'],
      null,
      ['payment_allocations', 'payment_id'],
    ]);
  });
});

// Importing a CSV file into a resource's local list: read, check every cell, then create one
// record per row, reporting progress and every row the local store refused.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useCallback, useRef, useState } from 'react';
import { errorText } from '../api';
import { humanise } from '../format/dates';
import { readCsv } from './csv';
import { linkTargets, type LinkTargets } from './importCells';
import { linkedModels, planImport, type ImportProblem, type ImportTarget } from './importPlan';
import { createRecord, localListQuery, runEach } from './localStore';
import type { Row } from './types';

export type ImportState =
  | { phase: 'idle' }
  | { phase: 'reading'; file: string }
  | { phase: 'refused'; file: string; problems: ImportProblem[] }
  | { phase: 'importing'; file: string; done: number; total: number }
  | { phase: 'finished'; file: string; created: number; total: number; failures: ImportProblem[] };

const IDLE: ImportState = { phase: 'idle' };

// Progress is drawn a few times a second, not once per record of a file of thousands.
const PROGRESS_GAP_MS = 100;

function failureText(failure: unknown): string {
  return typeof failure === 'string' && failure !== '' ? failure : errorText(failure);
}

/** A linked model's records as the local store holds them now, ready for lookup. */
async function readLinks(
  client: QueryClient,
  models: readonly string[],
): Promise<{ links: Map<string, LinkTargets> } | { why: string }> {
  const links = new Map<string, LinkTargets>();
  for (const model of models) {
    const noun = humanise(model).toLowerCase();
    try {
      const records = await client.fetchQuery({ ...localListQuery(model), staleTime: 0 });
      links.set(model, linkTargets(noun, records));
    } catch (failure) {
      return { why: `The list of ${noun} could not be read: ${failureText(failure)}` };
    }
  }
  return { links };
}

export function useCsvImport(model: string, target: ImportTarget) {
  const client = useQueryClient();
  const [state, setState] = useState<ImportState>(IDLE);
  const running = useRef(false);

  const start = useCallback(
    async (file: File) => {
      if (running.current) return;
      running.current = true;
      const name = file.name;
      const refuse = (problems: ImportProblem[]) =>
        setState({ phase: 'refused', file: name, problems });
      try {
        setState({ phase: 'reading', file: name });
        let text: string;
        try {
          text = await file.text();
        } catch (failure) {
          refuse([{ why: `The file could not be read: ${failureText(failure)}` }]);
          return;
        }
        const read = readCsv(text);
        if ('fault' in read) {
          refuse([{ row: read.fault.row, why: read.fault.why }]);
          return;
        }
        if (read.table.rows.length === 0) {
          refuse([{ why: 'The file has no rows below its header.' }]);
          return;
        }
        const looked = await readLinks(client, linkedModels(target, read.table.header));
        if ('why' in looked) {
          refuse([{ why: looked.why }]);
          return;
        }
        const plan = planImport(read.table, target, { links: looked.links });
        if ('problems' in plan) {
          refuse(plan.problems);
          return;
        }

        const total = plan.records.length;
        let done = 0;
        let shownAt = 0;
        const failures: ImportProblem[] = [];
        setState({ phase: 'importing', file: name, done, total });
        await runEach(plan.records, async ({ row, fields }: { row: number; fields: Row }) => {
          try {
            await createRecord(client, model, fields);
          } catch (failure) {
            failures.push({ row, why: failureText(failure) });
          }
          done++;
          const now = Date.now();
          if (now - shownAt >= PROGRESS_GAP_MS) {
            shownAt = now;
            setState({ phase: 'importing', file: name, done, total });
          }
        });
        failures.sort((a, b) => (a.row ?? 0) - (b.row ?? 0));
        setState({
          phase: 'finished',
          file: name,
          created: total - failures.length,
          total,
          failures,
        });
      } catch (failure) {
        refuse([{ why: `The file could not be imported: ${failureText(failure)}` }]);
      } finally {
        running.current = false;
      }
    },
    [client, model, target],
  );

  const dismiss = useCallback(() => setState(IDLE), []);
  const busy = state.phase === 'reading' || state.phase === 'importing';
  return { state, start, dismiss, busy };
}

// Runs the end-to-end flows against the built interface and the programs in $BUILD_DIR.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, '..');
const root = path.resolve(frontend, '../../..');
const build = process.env.BUILD_DIR ?? path.join(root, 'build');

const env = {
  ...process.env,
  CORB_E2E_SERVER: process.env.CORB_E2E_SERVER ?? path.join(build, 'apps/server/corbellane-server'),
  CORB_E2E_BRIDGE:
    process.env.CORB_E2E_BRIDGE ?? path.join(build, 'apps/desktop/corbellane-bridge'),
  CORB_E2E_DIST: process.env.CORB_E2E_DIST ?? path.join(frontend, 'dist'),
};
for (const key of ['CORB_E2E_SERVER', 'CORB_E2E_BRIDGE']) {
  if (!fs.existsSync(env[key])) {
    console.error(`e2e: ${env[key]} is missing; build the programs first (scripts/build.sh)`);
    process.exit(1);
  }
}
if (!fs.existsSync(path.join(env.CORB_E2E_DIST, 'index.html'))) {
  console.error('e2e: the interface is not built (npm run build)');
  process.exit(1);
}
// The flow files to run, by name; without names, the shell's own flows.
const named = process.argv.slice(2);
const files = (named.length > 0 ? named : ['flows.test.mjs']).map((f) => path.join(here, f));
const result = spawnSync(
  process.execPath,
  ['--test', '--test-concurrency=1', '--test-reporter=spec', ...files],
  { stdio: 'inherit', env, cwd: frontend },
);
process.exit(result.status ?? 1);

// Runs corbellane-bridge (the real App and engine without a window) and forwards calls to it:
// one JSON object per line each way, answers matched by id.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

export class Harness {
  constructor(binary, env) {
    this.pending = new Map();
    this.nextId = 1;
    this.log = [];
    this.child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    const lines = readline.createInterface({ input: this.child.stdout });
    lines.on('line', (line) => this.onLine(line));
    readline.createInterface({ input: this.child.stderr }).on('line', (l) => this.log.push(l));
    this.child.on('exit', () => {
      for (const { reject } of this.pending.values())
        reject(new Error('the bridge harness exited'));
      this.pending.clear();
    });
  }

  onLine(line) {
    if (!line.startsWith('{')) {
      this.log.push(line);
      return;
    }
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      this.log.push(line);
      return;
    }
    const waiter = this.pending.get(message.id);
    if (!waiter) return;
    this.pending.delete(message.id);
    if ('error' in message) waiter.reject(new Error(message.error));
    else waiter.resolve(message.result ?? null);
  }

  call(method, args = []) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, method, args }) + '\n');
    });
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

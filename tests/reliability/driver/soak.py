#!/usr/bin/env python3
"""Soak: the engine (through corbellane-bridge) syncing every few seconds against the reference
server while the interface's polling load runs (status every 4 s, queued documents every 3 s,
record lists every 3 s), with a user making changes and queueing documents and another user
changing records on the server. Samples the harness's and the server's memory and open files;
passes when both stay flat and no call failed other than by an injected fault.

  soak.py --minutes 30            the long run (scripts/long/soak.sh)
  soak.py --minutes 1.5           the CI run"""
import argparse
import json
import os
import random
import statistics
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corbrel.procs import BridgeError, HarnessGone, open_fds, rss_kib  # noqa: E402
from corbrel.proxy import Action  # noqa: E402
from corbrel.world import Lab  # noqa: E402


def log(*a):
    print(*a, flush=True)


class Soak:
    def __init__(self, lab, args):
        self.lab, self.args = lab, args
        self.stop = threading.Event()
        self.errors = []
        self.injected = 0
        self.calls = {}
        self.lock = threading.Lock()
        self.samples = []

    def every(self, seconds, fn):
        def loop():
            next_at = time.monotonic()
            while not self.stop.is_set():
                try:
                    fn()
                except (HarnessGone, TimeoutError) as e:
                    self.errors.append(f"{fn.__name__}: {e}")
                    return
                except BridgeError as e:
                    self.errors.append(f"{fn.__name__}: {e}")
                next_at += seconds
                self.stop.wait(max(0, next_at - time.monotonic()))
        t = threading.Thread(target=loop, daemon=True)
        t.start()
        return t

    def timed(self, name, *call):
        t0 = time.monotonic()
        result = self.h.call(*call, timeout=120)
        ms = (time.monotonic() - t0) * 1000
        with self.lock:
            self.calls.setdefault(name, []).append(ms)
        return result

    def run(self):
        lab, args = self.lab, self.args
        self.h = h = lab.start_harness("soak")
        rng = random.Random(args.seed)
        # The user's own contacts: a fixed set, changed over and over (the store stays bounded).
        contacts = []
        for _ in range(50):
            e = lab.adopt(str(uuid.uuid4()))
            lab.change(h, e, "create")
            contacts.append(e)
        counter = [100]

        def status():
            self.timed("GetSyncStatus", "GetSyncStatus")

        def queue():
            self.timed("GetQueuedCommands", "GetQueuedCommands")

        def lists():
            for table in ("contacts", "items", "invoices"):
                self.timed(f"LocalList {table}", "LocalList", table)

        def sync():
            result = self.timed("SyncNow", "SyncNow")
            errs = result.get("errors") or []
            if errs and not args.fault_rate:
                self.errors += [f"sync: {e}" for e in errs]
            elif errs:
                self.injected += len(errs)

        def user():
            counter[0] += 1
            e = rng.choice(contacts)
            if lab.reserve(e):
                t0 = time.monotonic()
                lab.change(h, e, "update")
                with self.lock:
                    self.calls.setdefault("LocalUpdate", []).append((time.monotonic() - t0) * 1000)
            if counter[0] % 15 == 0:
                lab.queue_document(h)

        def other_user():
            lab.other_user_change(rng)

        def token():
            h.call("SetToken", "access_token", lab.fresh_token())

        def sample():
            self.samples.append({
                "t": round(time.monotonic() - self.started, 1),
                "harness_rss_kib": rss_kib(h.pid), "harness_fds": open_fds(h.pid),
                "server_rss_kib": rss_kib(lab.server.proc.pid),
                "server_fds": open_fds(lab.server.proc.pid),
            })

        self.started = time.monotonic()
        threads = [self.every(4, status), self.every(3, queue), self.every(3, lists),
                   self.every(args.sync_every, sync), self.every(2, user),
                   self.every(5, other_user), self.every(600, token),
                   self.every(args.sample_every, sample)]
        deadline = self.started + args.minutes * 60
        while time.monotonic() < deadline and not self.stop.is_set():
            time.sleep(1)
            if h.proc.poll() is not None:
                self.errors.append(f"the harness ended with status {h.proc.returncode}")
                break
        self.stop.set()
        for t in threads:
            t.join(timeout=150)
        sample()
        if lab.proxy:
            lab.proxy.policy = lambda ex: (Action.PASS, {})
        lab.settle(h)
        problems = lab.check(h)
        self.errors += [f"final check: {p}" for p in problems]
        self.errors += [f"harness stderr: {l}" for l in h.stderr_lines]
        h.close()

    def verdict(self):
        warm = max(1, len(self.samples) // 5)
        rest = self.samples[warm:]
        half = len(rest) // 2
        out = {}
        ok = True
        for who in ("harness", "server"):
            first = [s[f"{who}_rss_kib"] for s in rest[:half]] or [0]
            second = [s[f"{who}_rss_kib"] for s in rest[half:]] or [0]
            growth = statistics.median(second) - statistics.median(first)
            fds_first = max([s[f"{who}_fds"] for s in rest[:half]] or [0])
            fds_second = max([s[f"{who}_fds"] for s in rest[half:]] or [0])
            limit = max(self.args.rss_growth_mib * 1024, statistics.median(first) * 0.05)
            flat = growth <= limit and fds_second <= fds_first + 2
            ok = ok and flat
            out[who] = {"rss_first_half_mib": round(statistics.median(first) / 1024, 1),
                        "rss_second_half_mib": round(statistics.median(second) / 1024, 1),
                        "rss_growth_mib": round(growth / 1024, 2),
                        "fds_first_half_max": fds_first, "fds_second_half_max": fds_second,
                        "flat": flat}
        out["calls"] = {k: {"n": len(v), "median_ms": round(statistics.median(v), 1),
                            "p95_ms": round(sorted(v)[int(len(v) * 0.95) - 1 if len(v) > 1 else 0], 1),
                            "max_ms": round(max(v), 1)}
                        for k, v in sorted(self.calls.items())}
        out["errors"] = self.errors
        out["injected_errors"] = self.injected
        out["samples"] = len(self.samples)
        return ok and not self.errors, out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.environ.get("BUILD_DIR", "build"))
    ap.add_argument("--minutes", type=float, default=1.5)
    ap.add_argument("--sync-every", type=float, default=5)
    ap.add_argument("--sample-every", type=float, default=5)
    ap.add_argument("--rss-growth-mib", type=float, default=8)
    ap.add_argument("--fault-rate", type=float, default=0.0,
                    help="share of exchanges the proxy disturbs (0: none, no proxy)")
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--report", help="write the figures as JSON here")
    args = ap.parse_args()
    workdir = tempfile.mkdtemp(prefix="corb-soak-")
    log(f"soak: {args.minutes} minutes, sync every {args.sync_every}s, seed {args.seed}, "
        f"work folder {workdir}")
    lab = Lab(os.path.abspath(args.build), workdir, seed=args.seed, proxy=args.fault_rate > 0,
              log=log)
    if args.fault_rate:
        rng = random.Random(args.seed)
        actions = [Action.DROP_BEFORE, Action.DROP_AFTER, Action.TRUNCATE, Action.DELAY]

        def policy(ex):
            if ex.route.endswith("/health") or rng.random() > args.fault_rate:
                return Action.PASS, {}
            a = rng.choice(actions)
            return a, {"seconds": 1.0, "keep": 50}
        lab.proxy.policy = policy
    soak = Soak(lab, args)
    try:
        soak.run()
    except Exception as e:
        soak.errors.append(f"{type(e).__name__}: {e}")
    finally:
        lab.close()
    ok, figures = soak.verdict()
    log(json.dumps({k: v for k, v in figures.items() if k != "samples"}, indent=2))
    if args.report:
        with open(args.report, "w") as f:
            json.dump({"figures": figures, "samples": soak.samples}, f, indent=1)
    log(f"soak {'passed' if ok else 'FAILED'}: {lab.summary()}")
    if ok:
        lab.cleanup()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

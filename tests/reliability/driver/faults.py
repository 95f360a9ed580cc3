#!/usr/bin/env python3
"""Crash and fault injection against the real programs: the desktop engine through
corbellane-bridge and the reference server, on loopback.

  faults.py kill-harness  [--runs N]   SIGKILL the harness at random points of pull, push and
                                       flush (and at random moments), restart it on the same store
  faults.py kill-server   [--runs N]   SIGKILL the server while a request is at it, restart it
  faults.py proxy         [--seconds S] answers dropped, delayed, cut short, sent twice
  faults.py disk-full                  the store's folder full (size-limited tmpfs when this
                                       process may mount one, else a file-size limit)
  faults.py two-instances [--seconds S] two harnesses on one store file syncing at once
  faults.py all                        each of the above with its CI size

Each scenario ends with the server healthy and one final sync, then checks that no
acknowledged local change was lost, no document was created twice, the queue drained in order
and the local copies equal the server's. Exit status 1 on any failed check."""
import argparse
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corbrel.procs import BridgeError, HarnessGone  # noqa: E402
from corbrel.proxy import Action  # noqa: E402
from corbrel.world import Lab, MODEL  # noqa: E402

ROUTES = {
    "pull": lambda r: r.endswith("/sync/pull"),
    "push": lambda r: r.endswith("/sync/push"),
    "flush": lambda r: "/v1/" in r,
    "any": lambda r: not r.endswith("/health"),
}


def log(*a):
    print(*a, flush=True)


def sync_triggers(lab, h, stop, rng):
    """What the interface and the user start: sync now, flush, confirm one change, sync a list."""
    try:
        while not stop.is_set():
            what = rng.choice(["SyncNow", "SyncNow", "FlushCommands", "ConfirmChange", "Sync"])
            try:
                if what == "ConfirmChange":
                    with lab.ledger.lock:
                        ids = [e.id for e in lab.ledger.entities.values()
                               if e.state is not None and not e.frozen]
                    if ids:
                        h.call("ConfirmChange", MODEL, rng.choice(ids), timeout=120)
                elif what == "Sync":
                    h.call("Sync", ["contacts", "items", "invoices"], timeout=120)
                else:
                    h.call(what, timeout=120)
            except BridgeError:
                pass  # "no pending change", a flush stopped by an injected fault
            time.sleep(rng.uniform(0, 0.3))
    except (HarnessGone, TimeoutError):
        pass


def run_activity(lab, h, rng, until, extra=(), syncing=True):
    """Local changes, queued documents and (unless syncing is false) sync triggers until
    `until` returns."""
    stop = threading.Event()
    threads = [threading.Thread(target=lab.activity, args=(h, stop)),
               threading.Thread(target=lab.activity, args=(h, stop))]
    if syncing:
        threads.append(threading.Thread(target=sync_triggers,
                                        args=(lab, h, stop, random.Random(rng.random()))))
    threads += [threading.Thread(target=f, args=(stop,)) for f in extra]
    for t in threads:
        t.start()
    try:
        until()
    finally:
        stop.set()
        for t in threads:
            t.join(timeout=180)


def arm(lab, rng, route, stage, on_hit):
    """Calls on_hit at the given stage of the nth matching exchange; returns the hit event."""
    hit = threading.Event()
    nth = rng.randint(1, 3)
    seen = [0]
    lock = threading.Lock()
    match = ROUTES[route]

    def matches(ex):
        if hit.is_set() or not match(ex.route):
            return False
        with lock:
            seen[0] += 1
            if seen[0] != nth or hit.is_set():
                return False
            hit.set()
        return True

    p = lab.proxy
    p.policy = lambda ex: (Action.PASS, {})
    p.on_forwarded = p.on_answered = p.on_delivered = None
    if stage == "before":
        def policy(ex):
            if matches(ex):
                on_hit(ex)
                return Action.DROP_BEFORE, {}
            return Action.PASS, {}
        p.policy = policy
    elif stage == "at-server":
        p.on_forwarded = lambda ex: on_hit(ex) if matches(ex) else None
    elif stage == "answered":
        p.on_answered = lambda ex: on_hit(ex) if matches(ex) else None
    elif stage == "delivered":
        delay = rng.uniform(0, 0.02)
        p.on_delivered = lambda ex: (time.sleep(delay), on_hit(ex)) if matches(ex) else None
    return hit


def disarm(lab):
    p = lab.proxy
    p.policy = lambda ex: (Action.PASS, {})
    p.on_forwarded = p.on_answered = p.on_delivered = None


def finish(lab, name):
    """Server healthy, one final sync (as a user keeping local changes), then the checks."""
    disarm(lab)
    lab.ensure_server()
    for h in lab.harnesses:
        if h.proc.poll() is None:
            h.close()
    h = lab.start_harness("final")
    lab.settle(h)
    problems = lab.check(h)
    h.close()
    log(f"{name}: {lab.summary()}")
    if problems:
        for p in problems:
            log(f"FAIL {name}: {p}")
        return False
    log(f"{name}: ok — nothing lost, no document twice, queue drained in order, "
        f"local copies equal the server's")
    return True


# ---- scenarios

def kill_harness(lab, args, rng):
    kinds = {}
    for run in range(args.runs):
        h = lab.start_harness(f"run-{run}")
        route = rng.choice(list(ROUTES))
        stage = rng.choice(["before", "at-server", "answered", "delivered", "timer"])
        where = {}

        def on_hit(ex, h=h, where=where):
            where["at"] = f"{ex.method} {ex.route}"
            lab.kill(h)
        if stage == "timer":
            disarm(lab)
            hit = threading.Event()
            delay = rng.uniform(0.05, 2.5)
            run_activity(lab, h, rng, lambda: hit.wait(delay))
            where["at"] = f"{delay:.2f}s in"
            lab.kill(h)
        else:
            hit = arm(lab, rng, route, stage, on_hit)
            run_activity(lab, h, rng, lambda: hit.wait(rng.uniform(3, 8)))
            if not hit.is_set():
                where["at"] = "end of run (no matching exchange)"
                lab.kill(h)
        key = f"{route if stage != 'timer' else 'any'}/{stage}"
        kinds[key] = kinds.get(key, 0) + 1
        log(f"run {run + 1}/{args.runs}: killed the harness {stage} "
            f"({where.get('at')}); {lab.ledger.acked_changes} changes acknowledged so far")
    disarm(lab)
    log("kill points: " + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())))
    return finish(lab, "kill-harness")


def kill_server(lab, args, rng):
    h = None
    for run in range(args.runs):
        if h is None or h.proc.poll() is not None or rng.random() < 0.3:
            if h is not None and h.proc.poll() is None:
                lab.kill(h)
            h = lab.start_harness(f"run-{run}")
        route = rng.choice(["pull", "push", "flush", "any"])
        stage = rng.choice(["at-server", "at-server", "answered", "timer"])
        restarted = threading.Event()
        where = {}

        def restart_later():
            time.sleep(rng.uniform(0, 1.5))
            lab.server.start()
            restarted.set()

        def on_hit(ex, where=where):
            where["at"] = f"{ex.method} {ex.route}"
            lab.server.kill()
            lab.stats["server_kills"] += 1
            threading.Thread(target=restart_later).start()
        if stage == "timer":
            disarm(lab)
            delay = rng.uniform(0.1, 2.5)
            hit = threading.Event()

            def timer(stop, delay=delay, hit=hit, where=where):
                if not stop.wait(delay):
                    where["at"] = f"{delay:.2f}s in"
                    hit.set()
                    on_hit_timer()

            def on_hit_timer():
                lab.server.kill()
                lab.stats["server_kills"] += 1
                threading.Thread(target=restart_later).start()
            run_activity(lab, h, rng, lambda: restarted.wait(delay + 10), extra=[timer])
        else:
            hit = arm(lab, rng, route, stage, on_hit)
            run_activity(lab, h, rng, lambda: hit.wait(rng.uniform(3, 8)) and restarted.wait(15))
        disarm(lab)
        if hit.is_set():
            restarted.wait(30)
        lab.ensure_server()
        log(f"run {run + 1}/{args.runs}: server killed {stage} ({where.get('at', 'not hit')})")
    return finish(lab, "kill-server")


def proxy_faults(lab, args, rng):
    actions = [Action.DROP_BEFORE, Action.DROP_AFTER, Action.DELAY, Action.TRUNCATE,
               Action.DUP_ANSWER, Action.DUP_REQUEST]
    counts = {a: 0 for a in actions}
    lock = threading.Lock()

    def policy(ex):
        if ex.route.endswith("/health") or rng.random() > args.fault_rate:
            return Action.PASS, {}
        a = rng.choice(actions)
        with lock:
            counts[a] += 1
            lab.stats["proxy_faults"] += 1
        if a == Action.DELAY:
            return a, {"seconds": rng.uniform(0.2, 3)}
        if a == Action.TRUNCATE:
            return a, {"keep": rng.randint(0, 400)}
        return a, {}
    lab.proxy.policy = policy
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        h = lab.start_harness("proxy")
        life = rng.uniform(4, 12)
        run_activity(lab, h, rng, lambda: time.sleep(min(life, max(0, deadline - time.monotonic()))))
        lab.kill(h)
    disarm(lab)
    log("faults injected: " + ", ".join(f"{a} {n}" for a, n in counts.items()))
    return finish(lab, "proxy")


def two_instances(lab, args, rng):
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        h1 = lab.start_harness("instance-1")
        h2 = lab.start_harness("instance-2")
        stop = threading.Event()
        threads = []
        for h in (h1, h2):
            threads += [threading.Thread(target=lab.activity, args=(h, stop)),
                        threading.Thread(target=sync_triggers,
                                         args=(lab, h, stop, random.Random(rng.random())))]
        for t in threads:
            t.start()
        time.sleep(min(rng.uniform(5, 12), max(0, deadline - time.monotonic())))
        # Mostly both end at once; sometimes one is killed while the other goes on a while.
        if rng.random() < 0.5:
            lab.kill(rng.choice([h1, h2]))
            time.sleep(rng.uniform(0.5, 2))
        stop.set()
        for t in threads:
            t.join(timeout=180)
        for h in (h1, h2):
            lab.kill(h)
        problems = lab.integrity()
        if problems:
            log(f"FAIL two-instances: {problems}")
            return False
    return finish(lab, "two-instances")


class DiskLimit:
    """The store folder made full: a size-limited tmpfs mounted over it when this process may
    mount, otherwise a limit on the size of files the harness may write."""

    def __init__(self, lab, mode):
        self.lab = lab
        self.dir = os.path.join(lab.home, ".config")
        self.mode = mode
        self.filler = os.path.join(self.dir, "filler")
        if mode in ("auto", "tmpfs"):
            os.makedirs(self.dir, exist_ok=True)
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs",
                                self.dir], capture_output=True)
            if r.returncode == 0:
                self.mode = "tmpfs"
            elif mode == "tmpfs":
                raise RuntimeError(f"cannot mount a tmpfs: {r.stderr.decode()}")
            else:
                self.mode = "rlimit"
        lab.log(f"disk-full: using {'a 16 MiB tmpfs' if self.mode == 'tmpfs' else 'a file-size limit'}")

    def fill(self, h, headroom):
        if self.mode == "tmpfs":
            st = os.statvfs(self.dir)
            free = st.f_bavail * st.f_frsize
            with open(self.filler, "wb") as f:
                f.truncate(0)
                f.write(b"\0" * max(0, free - headroom))
            return
        size = os.path.getsize(self.lab.store_path())
        # The harness ignores SIGXFSZ (set before it started), so writes past the limit fail.
        resource.prlimit(h.pid, resource.RLIMIT_FSIZE, (size + headroom, resource.RLIM_INFINITY))

    def free(self, h):
        if self.mode == "tmpfs":
            if os.path.exists(self.filler):
                os.remove(self.filler)
        elif h.proc.poll() is None:
            resource.prlimit(h.pid, resource.RLIMIT_FSIZE,
                             (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    def close(self):
        if self.mode == "tmpfs":
            subprocess.run(["umount", "-l", self.dir], capture_output=True)


def disk_full(lab, args, rng):
    limit = DiskLimit(lab, args.disk_mode)
    if limit.mode == "rlimit":
        # Inherited by the harness: a write past the file-size limit then fails with EFBIG
        # instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    reported = []
    problems = []
    try:
        for cycle in range(args.runs):
            h = lab.start_harness(f"disk-{cycle}")
            h.call("SyncNow", timeout=300)
            # Changes and documents wait in the outbox and the queue...
            run_activity(lab, h, rng, lambda: time.sleep(rng.uniform(1, 2)), syncing=False)
            waiting = h.call("GetSyncStatus")["pending"]
            # ...another user adds records, so the next pull needs room, and the disk fills.
            lab._seed_server(300)
            limit.fill(h, rng.choice([0, 4096, 32768]))
            before_refused = lab.ledger.refused_changes
            results = []

            def syncing(stop, h=h):
                try:
                    while not stop.is_set():
                        results.append(h.call("SyncNow", timeout=120))
                        try:
                            h.call("FlushCommands", timeout=120)
                        except BridgeError as e:
                            results.append({"errors": [f"flush: {e}"]})
                        time.sleep(0.2)
                except (HarnessGone, TimeoutError):
                    pass
            run_activity(lab, h, rng, lambda: time.sleep(rng.uniform(2, 4)), extra=[syncing],
                         syncing=False)
            errors = sorted({e for r in results for e in r.get("errors", [])})
            refused = lab.ledger.refused_changes - before_refused
            reported += errors
            status = h.call("GetSyncStatus")
            log(f"cycle {cycle + 1}: {waiting} waiting before the disk filled; then "
                f"{refused} local changes refused, sync errors {errors[:4]}, "
                f"{status['pending']} still waiting")
            if status["pending"] < waiting and waiting and not any("full" in e for e in errors):
                problems.append(f"cycle {cycle + 1}: waiting work shrank from {waiting} to "
                                f"{status['pending']} without reaching the server")
            if refused == 0 and not errors:
                problems.append(f"cycle {cycle + 1}: the full disk was never reported")
            if rng.random() < 0.5:
                lab.kill(h)  # a crash while the disk is full
                limit.free(h)
            else:
                limit.free(h)
                result = h.call("SyncNow", timeout=300)  # recovers in the same run
                log(f"cycle {cycle + 1}: room again, sync errors {result.get('errors', [])}")
                lab.kill(h)
        unclear = [e for e in reported if "no transaction is active" in e]
        if unclear:
            problems.append(f"errors that hide the full disk: {unclear[:3]}")
        for p in problems:
            log(f"FAIL disk-full: {p}")
        return finish(lab, "disk-full") and not problems
    finally:
        for h in lab.harnesses:
            if h.proc.poll() is None:
                h.kill()
        limit.close()


SCENARIOS = {
    "kill-harness": (kill_harness, {"runs": 10}),
    "kill-server": (kill_server, {"runs": 5}),
    "proxy": (proxy_faults, {"seconds": 25}),
    "disk-full": (disk_full, {"runs": 2}),
    "two-instances": (two_instances, {"seconds": 20}),
}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("scenario", choices=list(SCENARIOS) + ["all"])
    ap.add_argument("--build", default=os.environ.get("BUILD_DIR", "build"))
    ap.add_argument("--runs", type=int)
    ap.add_argument("--seconds", type=float)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--fault-rate", type=float, default=0.3)
    ap.add_argument("--disk-mode", choices=["auto", "tmpfs", "rlimit"], default="auto")
    ap.add_argument("--server-records", type=int, default=1500)
    ap.add_argument("--workdir")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    names = list(SCENARIOS) if args.scenario == "all" else [args.scenario]
    ok = True
    for name in names:
        fn, defaults = SCENARIOS[name]
        a = argparse.Namespace(**vars(args))
        a.runs = args.runs or defaults.get("runs", 1)
        a.seconds = args.seconds or defaults.get("seconds", 20)
        seed = args.seed + len(name)
        rng = random.Random(seed)
        workdir = args.workdir or tempfile.mkdtemp(prefix=f"corb-faults-{name}-")
        if args.workdir:
            workdir = os.path.join(args.workdir, name)
            shutil.rmtree(workdir, ignore_errors=True)
        log(f"=== {name} (seed {seed}, work folder {workdir})")
        t0 = time.monotonic()
        lab = Lab(os.path.abspath(args.build), workdir, seed=seed,
                  server_records=args.server_records, log=log)
        try:
            passed = fn(lab, a, rng)
        except Exception as e:  # a broken scenario is a failure, with its story
            log(f"FAIL {name}: {type(e).__name__}: {e}")
            passed = False
        finally:
            lab.close()
        log(f"=== {name} {'passed' if passed else 'FAILED'} in {time.monotonic() - t0:.0f}s")
        ok = ok and passed
        if passed and not args.keep:
            lab.cleanup()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()

"""A fault lab: the reference server (optionally behind the fault proxy), one store folder that
harnesses start on, a workload of local changes and queued documents, the ledger of what each
harness acknowledged, and the final checks.

Ledger rules. A change the harness acknowledged must reach the server; a change whose call was
cut by a kill may or may not have happened, but only wholly: its entity is then left alone and
must end in exactly the state before or after it. Every queued document (a draft and its post,
queued together) must end on the server exactly once, posted, or (when its queueing call was cut)
not at all; documents reach the server in the order they were queued."""
import base64
import json
import os
import random
import shutil
import sqlite3
import threading
import time
import uuid

from .api import Api
from .procs import BridgeError, Harness, HarnessGone, Server
from .proxy import FaultProxy

SYNC_TABLES = ["companies", "accounts", "tax_rates", "contacts", "items", "journal_lines",
               "journal_entries", "invoice_lines", "invoices", "bill_lines", "bills",
               "expenses", "payment_allocations", "payments"]
OWNER = ("owner@faultlab.example", "fault-lab-password-1")
PASSPHRASE = "fault-lab-keyring-passphrase"
FIELDS = ("name", "kind", "email", "phone")
MODEL = "contacts"


class CheckFailed(AssertionError):
    pass


class Entity:
    def __init__(self, eid):
        self.id = eid
        self.state = None       # the driver's fields as last acknowledged; None: absent
        self.candidates = None  # set when a call was cut: the states it may have left
        self.busy = False
        self.version = 0

    @property
    def frozen(self):
        return self.candidates is not None


class Document:
    def __init__(self, draft_id, post_id, memo, order):
        self.draft_id, self.post_id, self.memo, self.order = draft_id, post_id, memo, order
        self.acked = None  # True, or False when the queueing call was cut or refused
        self.seq = None    # the draft's place in the queue, as the engine answered
        self.refused = False


class Ledger:
    def __init__(self):
        self.lock = threading.Lock()
        self.entities = {}
        self.documents = []
        self.acked_changes = 0
        self.cut_changes = 0
        self.refused_changes = 0  # calls answered with an error (nothing promised)

    def pick(self, rng):
        """An entity and an operation on it, or None when every candidate is busy."""
        with self.lock:
            free = [e for e in self.entities.values() if not e.busy and not e.frozen]
            alive = [e for e in free if e.state is not None]
            roll = rng.random()
            if roll < 0.35 or not alive:
                e = Entity(str(uuid.uuid4()))
                self.entities[e.id] = e
                op = "create"
            elif roll < 0.9:
                e = rng.choice(alive)
                op = "update"
            else:
                e = rng.choice(alive)
                op = "delete"
            e.busy = True
            return e, op


def contact_fields(rng, eid, n):
    tag = eid[:8]
    # Text fields carry quotes, SQL and path characters and non-ASCII text: stored as text.
    names = [f"Client {tag} #{n}", f"O'Brien {tag}; DROP TABLE records;-- {n}",
             f"../../etc/passwd {tag} {n}", f"Zoë & Søn {tag} №{n}", f"%_\\ {tag} {n}"]
    return {"name": rng.choice(names), "kind": rng.choice(["customer", "supplier", "both"]),
            "email": f"c{n}.{tag}@faultlab.example", "phone": f"+256 700 {n:06d}"}


def driver_view(record):
    if record is None:
        return None
    return {k: record.get(k) for k in FIELDS}


class Lab:
    def __init__(self, build, workdir, seed=1, proxy=True, server_records=1500, log=print):
        self.build = build
        self.workdir = workdir
        self.rng = random.Random(seed)
        self.log = log
        os.makedirs(workdir, exist_ok=True)
        self.server = Server(os.path.join(build, "apps/server/corbellane-server"),
                             os.path.join(workdir, "server-data"),
                             log_path=os.path.join(workdir, "server.log"))
        self.server.start()
        self.api = Api(self.server.api)
        self.api.setup(*OWNER)
        self.api.login(*OWNER)
        self.proxy = FaultProxy(self.server.port) if proxy else None
        self.home = os.path.join(workdir, "home")
        os.makedirs(self.home, exist_ok=True)
        self.ledger = Ledger()
        self.harness_binary = os.path.join(build, "apps/desktop/corbellane-bridge")
        self.harness_env = {}
        self.doc_counter = 0
        self.change_counter = 0
        self.harnesses = []
        self.stats = {"harness_kills": 0, "server_kills": 0, "proxy_faults": 0,
                      "conflicts_resolved": 0, "harness_starts": 0}
        self.customer = str(uuid.uuid4())
        self.api.push([{"op": "create", "model": "contacts", "id": self.customer, "version": 0,
                        "data": {"name": "Lab Customer", "kind": "customer"}}])
        self._seed_server(server_records)

    # ---- the server side

    def _seed_server(self, n):
        """Records another user keeps on the server, so that pulls have work to do."""
        batch = []
        for i in range(n):
            batch.append({"op": "create", "model": "items", "id": str(uuid.uuid4()), "version": 0,
                          "data": {"name": f"Stock item {i}", "sku": f"SKU-{i:05d}",
                                   "description": "x" * 200}})
            if len(batch) == 500:
                self.api.push(batch)
                batch = []
        if batch:
            self.api.push(batch)

    def other_user_change(self, rng):
        """Another user renames one of the server's items (the next pulls bring it)."""
        if not getattr(self, "_items", None):
            self._items = {i: r for i, r in self.api.pull_all("items").items()
                           if not r.get("_deleted")}
        iid = rng.choice(list(self._items))
        rec = self._items[iid]
        data = {k: v for k, v in rec.items() if k not in ("id", "version", "created_at", "updated_at")}
        data["name"] = f"Stock item {iid[:8]} rev {rng.randint(0, 10**6)}"
        result = self.api.push([{"op": "update", "model": "items", "id": iid,
                                 "version": rec["version"], "data": data}])[0]
        if result.get("ok"):
            self._items[iid] = dict(rec, **data, version=result["new_version"])
        elif result.get("code") == "VERSION_CONFLICT":
            self._items[iid] = dict(result["server_data"], version=result["server_version"])

    def api_url(self):
        return self.proxy.api if self.proxy else self.server.api

    def ensure_server(self):
        if not self.server.alive():
            self.server.start()

    def fresh_token(self):
        self.ensure_server()
        return self.api.login(*OWNER)["access_token"]

    # ---- harnesses

    def start_harness(self, name="harness", token=True):
        h = Harness(self.harness_binary, self.home, self.api_url(), PASSPHRASE,
                    extra_env=self.harness_env, name=name)
        self.harnesses.append(h)
        self.stats["harness_starts"] += 1
        h.wait_ready()
        if token:
            h.call("SetToken", "access_token", self.fresh_token())
        return h

    def kill(self, h):
        if h.proc.poll() is None:
            self.stats["harness_kills"] += 1
        h.kill()

    # ---- the workload

    def local_change(self, h):
        """One random local change through the bridge, recorded in the ledger."""
        e, op = self.ledger.pick(self.rng)
        return self.change(h, e, op)

    def adopt(self, eid):
        """A new entity of the ledger, reserved for the caller's next change."""
        with self.ledger.lock:
            e = Entity(eid)
            e.busy = True
            self.ledger.entities[eid] = e
            return e

    def reserve(self, e):
        with self.ledger.lock:
            if e.busy or e.frozen:
                return False
            e.busy = True
            return True

    def change(self, h, e, op):
        """Creates, updates or deletes a reserved entity through the bridge; the ledger records
        the outcome."""
        with self.ledger.lock:
            self.change_counter += 1
            n = self.change_counter
        before = e.state
        if op == "delete":
            after, call = None, ("LocalDelete", MODEL, e.id)
        else:
            after = contact_fields(self.rng, e.id, n)
            call = ("LocalCreate" if op == "create" else "LocalUpdate", MODEL, e.id, after)
        try:
            h.call(*call, timeout=90)
        except (HarnessGone, TimeoutError):
            with self.ledger.lock:
                e.candidates = [before, after]
                e.busy = False
                self.ledger.cut_changes += 1
            raise
        except BridgeError:
            # Refused (a full disk): the change must have left no trace.
            with self.ledger.lock:
                e.busy = False
                self.ledger.refused_changes += 1
            return False
        with self.ledger.lock:
            e.state = after
            e.busy = False
            self.ledger.acked_changes += 1
        return True

    def queue_document(self, h):
        with self.ledger.lock:
            self.doc_counter += 1
            d = Document(str(uuid.uuid4()), str(uuid.uuid4()), "", self.doc_counter)
            d.memo = f"lab-doc {d.order} {d.draft_id}"
            self.ledger.documents.append(d)
        draft = {"contact_id": self.customer, "txn_date": time.strftime("%Y-%m-%d"),
                 "currency": "UGX", "memo": d.memo,
                 "items": [{"description": "Service", "quantity": 1 + d.order % 3,
                            "unit_price": {"amount": 1000 + d.order, "currency": "UGX"}}]}
        commands = [
            {"id": d.draft_id, "method": "POST", "path": "/invoices", "body": draft,
             "parent_index": -1, "kind": "invoices", "label": f"Invoice {d.order}"},
            {"id": d.post_id, "method": "POST", "path": "/invoices/{parent}/post", "body": None,
             "parent_index": 0, "kind": "invoices", "label": f"Post invoice {d.order}"},
        ]
        try:
            queued = h.call("QueueCommands", commands, timeout=90)
        except (HarnessGone, TimeoutError):
            d.acked = False
            raise
        except BridgeError:
            d.acked = False
            d.refused = True
            return False
        d.acked = True
        d.seq = queued[0]["seq"]
        return True

    def activity(self, h, stop, changes=True, documents=True, pause=(0.0, 0.05)):
        """Local changes and queued documents until stop is set or the harness ends."""
        rng = random.Random(self.rng.random())
        try:
            while not stop.is_set():
                if documents and rng.random() < 0.15:
                    self.queue_document(h)
                elif changes:
                    self.local_change(h)
                time.sleep(rng.uniform(*pause))
        except (HarnessGone, TimeoutError):
            pass

    # ---- the end: one healthy sync, then the checks

    def settle(self, h, rounds=6):
        """Syncs like a user who keeps every local change: conflicts are resolved with the
        local copy against the server's version, then synced again."""
        h.call("SetOfflineMode", False)
        for _ in range(rounds):
            result = h.call("SyncNow", timeout=300)
            changes = h.call("GetPendingChanges")
            conflicted = [c for c in changes if c["HasConflict"]]
            for c in conflicted:
                data = json.loads(base64.b64decode(c["Data"])) if c["Data"] else {}
                h.call("ResolveConflict", c["Model"], c["EntityID"], data, c["ServerVersion"])
                self.stats["conflicts_resolved"] += 1
            queue = h.call("GetQueuedCommands") or []
            if not changes and not queue and not result.get("errors"):
                # More runs bring the server's copies of what was just pushed and posted: a pull
                # takes one page per table, and a run beside the engine's own timer pass may
                # meet a busy store; settled once a run pulls nothing and meets no error.
                for _ in range(rounds * 2):
                    last = h.call("SyncNow", timeout=300)
                    if not last.get("pulled") and not last.get("errors"):
                        return last
                raise CheckFailed(f"pulls did not settle; last run {last}")
        raise CheckFailed(f"the store did not settle: {len(changes)} changes, {len(queue)} "
                          f"queued documents left; last errors {result.get('errors')}")

    def check(self, h):
        problems = []
        ledger = self.ledger
        server = {m: self.api.pull_all(m) for m in SYNC_TABLES}
        # 1. Local changes: acknowledged ones reached the server; cut ones happened wholly or not.
        contacts = server["contacts"]
        for e in ledger.entities.values():
            rec = contacts.get(e.id)
            got = None if rec is None or rec.get("_deleted") else driver_view(rec)
            wanted = e.candidates if e.frozen else [e.state]
            if got not in wanted:
                problems.append(f"contact {e.id}: server holds {got}, expected one of {wanted}")
        # 2. Queued documents: once each, posted, in queue order.
        invoices = self.api.list_documents("invoices")
        by_memo = {}
        for inv in invoices:
            by_memo.setdefault(inv.get("memo"), []).append(inv)
        numbers = []
        for d in ledger.documents:
            found = by_memo.get(d.memo, [])
            if len(found) > 1:
                problems.append(f"document {d.order} was created {len(found)} times")
                continue
            if found and d.refused:
                problems.append(f"document {d.order} reached the server though queueing it was refused")
            if not found:
                if d.acked:
                    problems.append(f"acknowledged document {d.order} never reached the server")
                continue
            if found[0]["status"] != "posted":
                problems.append(f"document {d.order} is {found[0]['status']}, not posted")
            if d.seq is not None:
                numbers.append((d.seq, int(found[0]["number"].split("-")[1])))
        # Drafts are numbered as they arrive: queue order (seq) must give rising numbers.
        ordered = [n for _, n in sorted(numbers)]
        if ordered != sorted(ordered):
            problems.append(f"documents reached the server out of queue order: {ordered}")
        queue = h.call("GetQueuedCommands") or []
        if queue:
            problems.append(f"{len(queue)} queued commands left: {queue[:3]}")
        # 3. The local copies equal the server's.
        for model in SYNC_TABLES:
            local = {r["id"]: r for r in h.call("LocalList", model, timeout=300)}
            remote = {i: r for i, r in server[model].items() if not r.get("_deleted")}
            if set(local) != set(remote):
                missing = set(remote) - set(local)
                extra = set(local) - set(remote)
                problems.append(f"{model}: {len(missing)} server records missing locally, "
                                f"{len(extra)} local records not on the server")
                continue
            differ = [i for i in local if local[i] != remote[i]]
            if differ:
                problems.append(f"{model}: {len(differ)} local copies differ from the server's, "
                                f"e.g. {local[differ[0]]} vs {remote[differ[0]]}")
        if h.call("PendingCount") != 0:
            problems.append("outbox not empty after the final sync")
        problems += self.integrity()
        return problems

    def store_path(self):
        return os.path.join(self.home, ".config", "corbellane-app", "sync.db")

    def integrity(self):
        db = sqlite3.connect(self.store_path(), timeout=30)
        try:
            result = db.execute("PRAGMA integrity_check").fetchall()
        finally:
            db.close()
        return [] if result == [("ok",)] else [f"store integrity: {result}"]

    def summary(self):
        l = self.ledger
        docs = [d for d in l.documents if d.acked is not None]
        return (f"{l.acked_changes} acknowledged local changes, {l.cut_changes} cut by a kill, "
                f"{l.refused_changes} refused; {sum(1 for d in docs if d.acked)} documents "
                f"queued, {sum(1 for d in docs if not d.acked and not d.refused)} queueing calls "
                f"cut, {sum(1 for d in docs if d.refused)} refused; "
                + ", ".join(f"{k.replace('_', ' ')} {v}" for k, v in self.stats.items()))

    def close(self):
        for h in self.harnesses:
            if h.proc.poll() is None:
                h.kill()
        if self.proxy:
            self.proxy.close()
        self.server.stop()

    def cleanup(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

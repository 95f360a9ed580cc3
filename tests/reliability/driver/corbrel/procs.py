"""The real programs as child processes: the reference server and the bridge harness."""
import json
import os
import signal
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request


class BridgeError(Exception):
    """A bridge call answered with an error text."""


class HarnessGone(Exception):
    """The harness ended (killed or crashed) before answering."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Server:
    """corbellane-server on a fixed loopback port over one data folder; killed and restarted on
    the same folder and port."""

    def __init__(self, binary, data_dir, port=None, env=None, log_path=None):
        self.binary = binary
        self.data_dir = data_dir
        self.port = port or free_port()
        self.env = dict(os.environ, **(env or {}))
        self.log_path = log_path or os.path.join(os.path.dirname(data_dir), "server.log")
        self.proc = None
        self.starts = 0

    @property
    def api(self):
        return f"http://127.0.0.1:{self.port}/api"

    def start(self, timeout=60):
        os.makedirs(self.data_dir, exist_ok=True)
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            [self.binary, "--data-dir", self.data_dir, "--listen", f"127.0.0.1:{self.port}"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self.env)
        log.close()
        self.starts += 1

        def healthy():
            if self.proc.poll() is not None:
                raise RuntimeError(f"server exited with {self.proc.returncode}; see {self.log_path}")
            try:
                with urllib.request.urlopen(self.api + "/health", timeout=2) as r:
                    return r.status == 200
            except (urllib.error.URLError, ConnectionError, OSError):
                return False
        wait_until(healthy, timeout, "the server to answer /health")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.kill()

    def alive(self):
        return self.proc is not None and self.proc.poll() is None


class Harness:
    """corbellane-bridge: calls by JSON lines, answers matched by id."""

    def __init__(self, binary, home, api, passphrase, extra_env=None, name="harness"):
        self.name = name
        self.home = home
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_RUNTIME_DIR": "/nonexistent",
            "VITE_API_URL": api,
            "CORBELLANE_KEYRING_PASSPHRASE": passphrase,
        })
        env.update(extra_env or {})
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.pid = self.proc.pid
        self.lock = threading.Lock()
        self.pending = {}
        self.next_id = 1
        self.other_lines = []  # stdout lines that are not answers
        self.stderr_lines = []
        self.gone = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.err_reader = threading.Thread(target=self._read_err, daemon=True)
        self.err_reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if not line.startswith("{"):
                self.other_lines.append(line)
                continue
            try:
                message = json.loads(line)
            except ValueError:
                self.other_lines.append(line)
                continue
            with self.lock:
                waiter = self.pending.pop(message.get("id"), None)
            if waiter:
                waiter["answer"] = message
                waiter["event"].set()
        with self.lock:
            self.gone = True
            waiters = list(self.pending.values())
            self.pending.clear()
        for w in waiters:
            w["event"].set()

    def _read_err(self):
        for raw in self.proc.stderr:
            self.stderr_lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def start_call(self, method, *args):
        """Sends a call; returns a handle for wait()."""
        with self.lock:
            if self.gone:
                raise HarnessGone(f"{self.name} has ended")
            call_id = self.next_id
            self.next_id += 1
            waiter = {"event": threading.Event(), "answer": None, "method": method}
            self.pending[call_id] = waiter
        line = json.dumps({"id": call_id, "method": method, "args": list(args)}) + "\n"
        try:
            self.proc.stdin.write(line.encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            with self.lock:
                self.pending.pop(call_id, None)
            raise HarnessGone(f"{self.name} has ended")
        return waiter

    @staticmethod
    def wait(waiter, timeout=120):
        if not waiter["event"].wait(timeout):
            raise TimeoutError(f"no answer to {waiter['method']} within {timeout}s")
        answer = waiter["answer"]
        if answer is None:
            raise HarnessGone(f"harness ended during {waiter['method']}")
        if "error" in answer:
            raise BridgeError(answer["error"])
        return answer.get("result")

    def call(self, method, *args, timeout=120):
        return self.wait(self.start_call(method, *args), timeout)

    def wait_ready(self, timeout=60):
        def ready():
            status = self.call("GetSyncStatus")
            return status if status.get("device_id") else None
        return wait_until(ready, timeout, f"{self.name}'s engine to open")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.reader.join(timeout=10)

    def close(self, timeout=30):
        """Ends the harness the ordinary way: end of input, then the calls in flight finish."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.kill()
        self.reader.join(timeout=10)
        return self.proc.returncode

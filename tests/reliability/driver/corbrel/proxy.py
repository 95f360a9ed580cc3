"""A loopback HTTP/1.1 proxy between the engine and the server that injects faults into single
exchanges: answers dropped (before or after the server acted), delayed, cut short or sent
twice, and requests sent to the server twice. Hooks let a scenario kill a process at an exact
point of an exchange."""
import socket
import threading
import time
from dataclasses import dataclass, field


@dataclass
class Exchange:
    method: str
    path: str  # with query
    head: bytes
    body: bytes
    number: int = 0  # order of arrival at the proxy, from 1
    status: int = 0
    answer: bytes = b""
    action: str = "pass"
    info: dict = field(default_factory=dict)

    @property
    def route(self):
        return self.path.split("?", 1)[0]


class Action:
    PASS = "pass"
    DROP_BEFORE = "drop-before"  # connection closed; the server never sees the request
    DROP_AFTER = "drop-after"    # the server acts; its answer is lost
    DELAY = "delay"              # the answer arrives late
    TRUNCATE = "truncate"        # the answer is cut short and the connection closed
    DUP_ANSWER = "dup-answer"    # the answer is sent twice on the connection
    DUP_REQUEST = "dup-request"  # the request reaches the server twice (a blind retry)


def _read_until(sock, buf, marker):
    while marker not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            return None, buf
        buf += chunk
    at = buf.index(marker) + len(marker)
    return buf[:at], buf[at:]


def _read_exact(sock, buf, n):
    while len(buf) < n:
        chunk = sock.recv(max(65536, n - len(buf)))
        if not chunk:
            return None, buf
        buf += chunk
    return buf[:n], buf[n:]


def _headers(head):
    lines = head.decode("latin-1").split("\r\n")
    out = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            out[k.strip().lower()] = v.strip()
    return lines[0], out


def _read_chunked(sock, buf):
    raw = b""
    while True:
        line, buf = _read_until(sock, buf, b"\r\n")
        if line is None:
            return None, buf
        raw += line
        size = int(line.split(b";")[0].strip() or b"0", 16)
        if size == 0:
            trailer, buf = _read_until(sock, buf, b"\r\n")
            if trailer is None:
                return None, buf
            raw += trailer
            while trailer != b"\r\n":
                trailer, buf = _read_until(sock, buf, b"\r\n")
                if trailer is None:
                    return None, buf
                raw += trailer
            return raw, buf
        data, buf = _read_exact(sock, buf, size + 2)
        if data is None:
            return None, buf
        raw += data


class FaultProxy:
    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.policy = lambda ex: (Action.PASS, {})
        # Hooks, each called with the exchange: the request has reached the server; the server
        # answered (not yet passed on); the answer was passed on.
        self.on_forwarded = None
        self.on_answered = None
        self.on_delivered = None
        self.lock = threading.Lock()
        self.count = 0
        self.log = []
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def api(self):
        return f"http://127.0.0.1:{self.port}/api"

    def close(self):
        self.closed = True
        self.sock.close()

    def _accept(self):
        while not self.closed:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _upstream(self):
        up = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=60)
        up.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return up

    def _read_request(self, conn, buf):
        head, buf = _read_until(conn, buf, b"\r\n\r\n")
        if head is None:
            return None, buf
        first, headers = _headers(head)
        parts = first.split(" ")
        method, path = parts[0], parts[1] if len(parts) > 1 else "/"
        if headers.get("expect", "").lower() == "100-continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            head = b"\r\n".join(l for l in head.split(b"\r\n")
                                if not l.lower().startswith(b"expect:"))
        if headers.get("transfer-encoding", "").lower() == "chunked":
            body, buf = _read_chunked(conn, buf)
        else:
            body, buf = _read_exact(conn, buf, int(headers.get("content-length", "0")))
        if body is None:
            return None, buf
        return Exchange(method, path, head, body), buf

    def _read_answer(self, up, method):
        buf = b""
        while True:
            head, buf = _read_until(up, buf, b"\r\n\r\n")
            if head is None:
                return None
            first, headers = _headers(head)
            status = int(first.split(" ")[1])
            if 100 <= status < 200:
                continue  # interim answers are not passed on
            break
        if method == "HEAD" or status in (204, 304):
            body = b""
        elif headers.get("transfer-encoding", "").lower() == "chunked":
            body, buf = _read_chunked(up, buf)
        elif "content-length" in headers:
            body, buf = _read_exact(up, buf, int(headers["content-length"]))
        else:
            body = buf
            while True:
                chunk = up.recv(65536)
                if not chunk:
                    break
                body += chunk
        if body is None:
            return None
        return status, head + body, headers.get("connection", "").lower() == "close"

    def _serve(self, conn):
        up = None
        buf = b""
        try:
            while True:
                ex, buf = self._read_request(conn, buf)
                if ex is None:
                    return
                with self.lock:
                    self.count += 1
                    ex.number = self.count
                action, info = self.policy(ex)
                ex.action, ex.info = action, info
                self.log.append(ex)
                if action == Action.DROP_BEFORE:
                    return
                try:
                    if up is None:
                        up = self._upstream()
                    up.sendall(ex.head + ex.body)
                    if action == Action.DUP_REQUEST:
                        first = self._read_answer(up, ex.method)
                        if first is None or first[2]:
                            up.close()
                            up = self._upstream()
                        up.sendall(ex.head + ex.body)
                    if self.on_forwarded:
                        self.on_forwarded(ex)
                    got = self._read_answer(up, ex.method)
                except OSError:
                    got = None
                if got is None:
                    return  # the server went away: the client sees a broken connection
                ex.status, ex.answer, close_after = got
                if self.on_answered:
                    self.on_answered(ex)
                if action == Action.DROP_AFTER:
                    return
                if action == Action.DELAY:
                    time.sleep(info.get("seconds", 1.0))
                if action == Action.TRUNCATE:
                    cut = info.get("keep", len(ex.answer) // 2)
                    conn.sendall(ex.answer[:cut])
                    return
                conn.sendall(ex.answer)
                if action == Action.DUP_ANSWER:
                    conn.sendall(ex.answer)
                if self.on_delivered:
                    self.on_delivered(ex)
                if close_after:
                    return
        except OSError:
            return
        finally:
            conn.close()
            if up is not None:
                up.close()

"""A loopback HTTP proxy in front of one real server, the one forwarding
server of the tests. It reads each request that the tool sends and records
it (method, path, body); rules make it hold a request back for a while, run
a hook when a request passes, answer a request itself (a given status, or an
answer made from the request, which may ask the server first), rewrite a
request's body, drop the server's answer after the server acted, or go away
altogether (listener closed, every connection cut) when a chosen request
arrives. Answers from the server flow back untouched."""

import http.client
import select
import socket
import threading
import time
import urllib.parse
from http import HTTPStatus


class Rule:
    """What to do with the requests whose path contains `path_part` (and whose
    method is `method`, and whose body is over `larger_than` bytes, when
    given): `delay` seconds before forwarding, `hook` called with the
    request's number among the matching ones after forwarding, `hook_before`
    called likewise before forwarding, `answer` (status, body bytes) sent back
    by the proxy itself without forwarding, `respond` (a function of method,
    path and body that returns such a pair, and may ask the server through
    the proxy's `forward`) likewise, the whole proxy cut when the
    `cut_at`-th one arrives, or the `drop_answer_at`-th one served by the
    server but its connection closed before the answer gets back (the proxy
    stays), or its body passed through `rewrite` (bytes to bytes) on the way,
    as a server that does not keep what it acknowledges."""

    def __init__(self, path_part, method=None, delay=0.0, cut_at=None, hook=None, drop_answer_at=None,
                 larger_than=None, answer=None, hook_before=None, rewrite=None, respond=None):
        self.path_part = path_part
        self.method = method
        self.delay = delay
        self.cut_at = cut_at
        self.hook = hook
        self.drop_answer_at = drop_answer_at
        self.larger_than = larger_than
        self.answer = answer
        self.hook_before = hook_before
        self.rewrite = rewrite
        self.respond = respond
        self.seen = 0

    def matches(self, method, path, length):
        return (self.path_part in path and (self.method is None or self.method == method)
                and (self.larger_than is None or length > self.larger_than))


class HttpProxy:
    def __init__(self, upstream):
        parsed = urllib.parse.urlsplit(upstream)
        self.upstream = (parsed.hostname, parsed.port)
        self.rules = []
        self.requests = []  # (method, path), in arrival order
        self.bodies = []  # (method, path, body), in arrival order
        self._lock = threading.Lock()
        self._sockets = set()
        self._stopped = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self._listener.settimeout(0.05)
        self.port = self._listener.getsockname()[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    # ---- control -----------------------------------------------------------

    def add_rule(self, *args, **kwargs):
        rule = Rule(*args, **kwargs)
        with self._lock:
            self.rules.append(rule)
        return rule

    def remove_rule(self, rule):
        with self._lock:
            self.rules.remove(rule)

    def changes(self):
        """(method, decoded path without query, body) of every request that is
        not a read, in arrival order."""
        with self._lock:
            bodies = list(self.bodies)
        return [(m, urllib.parse.unquote(urllib.parse.urlsplit(p).path), b) for m, p, b in bodies
                if m not in ("GET", "HEAD") and not (m == "POST" and "_search" in p)]

    def forget(self):
        """Forgets the requests recorded so far."""
        with self._lock:
            self.requests.clear()
            self.bodies.clear()

    def forward(self, method, path, body, content_type="application/json"):
        """Sends one request to the server; returns (status, body bytes)."""
        connection = http.client.HTTPConnection(*self.upstream, timeout=60)
        try:
            connection.request(method, path, body=body or None, headers={"Content-Type": content_type} if body else {})
            answer = connection.getresponse()
            return answer.status, answer.read()
        finally:
            connection.close()

    def count(self, path_part, method=None):
        with self._lock:
            return sum(1 for m, p in self.requests if path_part in p and (method is None or m == method))

    def sent_again(self, path_part, method="POST"):
        """The bodies of matching requests that arrived more than once: a
        request sent again after the server may have acted on it."""
        with self._lock:
            seen = [b for m, p, b in self.bodies if path_part in p and m == method]
        return [b for i, b in enumerate(seen) if b in seen[:i]]

    def stop(self):
        """The server goes away: no new connection is accepted and every open
        one is cut at once."""
        self._stopped.set()
        try:
            self._listener.close()
        except OSError:
            pass
        with self._lock:
            sockets = list(self._sockets)
        for sock in sockets:
            _close(sock)

    @property
    def stopped(self):
        return self._stopped.is_set()

    # ---- plumbing ----------------------------------------------------------

    def _accept_loop(self):
        while not self._stopped.is_set():
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            if self._stopped.is_set():
                _close(client)
                return
            client.settimeout(None)
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _track(self, sock):
        with self._lock:
            self._sockets.add(sock)

    def _serve(self, client):
        self._track(client)
        try:
            upstream = socket.create_connection(self.upstream)
        except OSError:
            _close(client)
            return
        self._track(upstream)
        answers = {"discard": False}
        threading.Thread(target=_pipe, args=(upstream, client, answers), daemon=True).start()
        buffer = b""
        try:
            while not self._stopped.is_set():
                request, buffer = _read_request(client, buffer)
                if request is None:
                    break
                head, body, method, path = request
                with self._lock:
                    self.requests.append((method, path))
                    self.bodies.append((method, path, body))
                    rules = [r for r in self.rules if r.matches(method, path, len(body))]
                    # Each request keeps its own number: requests that arrive
                    # together on other connections count on meanwhile.
                    number = {}
                    for rule in rules:
                        rule.seen += 1
                        number[rule] = rule.seen
                for rule in rules:
                    if rule.cut_at is not None and number[rule] == rule.cut_at:
                        # Part of the request reaches the server, then everything goes.
                        upstream.sendall(head + body[: len(body) // 2])
                        self.stop()
                        return
                delay = max([r.delay for r in rules] + [0.0])
                if delay and not _wait_unless_closed(client, delay):
                    break  # the tool gave up waiting: the request never reaches the server
                for rule in rules:
                    if rule.hook_before is not None:
                        rule.hook_before(number[rule])
                    if rule.rewrite is not None:
                        head, body = _with_body(head, rule.rewrite(body))
                answer = next((r.answer for r in rules if r.answer is not None), None)
                respond = next((r.respond for r in rules if r.respond is not None), None)
                if answer is None and respond is not None:
                    answer = respond(method, path, body)
                if answer is not None:
                    client.sendall(_response(*answer))
                    continue
                dropped = any(r.drop_answer_at == number[r] for r in rules)
                answers["discard"] = dropped
                upstream.sendall(head + body)
                if dropped:
                    time.sleep(0.5)  # the server acts on the request; its answer is thrown away
                    break
                for rule in rules:
                    if rule.hook is not None:
                        rule.hook(number[rule])
        except OSError:
            pass
        finally:
            _close(client)
            _close(upstream)


def _with_body(head, body):
    lines = head.split(b"\r\n")
    lines = [b"Content-Length: %d" % len(body) if line.lower().startswith(b"content-length:") else line
             for line in lines]
    return b"\r\n".join(lines), body


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def _pipe(source, target, answers):
    try:
        while True:
            data = source.recv(1 << 16)
            if not data:
                break
            if not answers["discard"]:
                target.sendall(data)
    except OSError:
        pass
    finally:
        _close(source)
        _close(target)


def _response(status, body):
    head = "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (
        status, HTTPStatus(status).phrase, len(body))
    return head.encode("latin-1") + body


def _read_request(sock, buffer):
    """Reads one HTTP/1.1 request (headers and a Content-Length body).
    Returns ((head, body, method, path), rest) or (None, rest) at the end."""
    while b"\r\n\r\n" not in buffer:
        data = sock.recv(1 << 16)
        if not data:
            return None, buffer
        buffer += data
    end = buffer.index(b"\r\n\r\n") + 4
    head, buffer = buffer[:end], buffer[end:]
    lines = head.decode("latin-1").split("\r\n")
    method, path = lines[0].split(" ")[:2]
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
        elif name.strip().lower() == "transfer-encoding":
            raise OSError("chunked requests are not expected from the tool")
    while len(buffer) < length:
        data = sock.recv(1 << 16)
        if not data:
            return None, buffer
        buffer += data
    return (head, buffer[:length], method, path), buffer[length:]


def _wait_unless_closed(sock, seconds):
    """Waits `seconds`; returns False as soon as the peer closes the socket."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return True
        readable, _, _ = select.select([sock], [], [], left)
        if readable:
            try:
                if not sock.recv(1, socket.MSG_PEEK):
                    return False
            except OSError:
                return False
            time.sleep(min(0.01, max(left, 0)))

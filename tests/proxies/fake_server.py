"""A loopback server that answers every request badly on purpose. The first
path segment of the host URL chooses the answer, so one server serves every
case: http://127.0.0.1:PORT/html answers HTML to whatever the tool asks.

Every request is recorded (method, path, Authorization header)."""

import base64
import http.server
import socket
import threading

HUGE_BODY_BYTES = 50 * 1024 * 1024
ANNOUNCED_BYTES = 2 * 1024 * 1024 * 1024 + 7


def _answer_fixed(status, content_type, body):
    def answer(handler):
        handler.send_response(status)
        if content_type:
            handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        if handler.command != "HEAD":
            handler.wfile.write(body)

    return answer


def _answer_huge(handler):
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(HUGE_BODY_BYTES))
    handler.end_headers()
    chunk = b"x" * (1 << 20)
    try:
        for _ in range(HUGE_BODY_BYTES // len(chunk)):
            handler.wfile.write(chunk)
    except ConnectionError:
        pass  # the tool may hang up before the end


def _answer_announced(handler):
    """Announces more than 2 GiB of JSON, sends a few MiB, then hangs up."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(ANNOUNCED_BYTES))
    handler.end_headers()
    handler.wfile.write(b'{"name":"' + b"a" * (4 << 20))
    handler.wfile.flush()
    handler.close_connection = True
    handler.connection.shutdown(socket.SHUT_RDWR)


def _answer_reflect(handler):
    """An error page that repeats the credentials it received, in every form."""
    auth = handler.headers.get("Authorization", "")
    decoded = ""
    for scheme in ("Basic ", "ApiKey "):
        if auth.startswith(scheme):
            decoded = base64.b64decode(auth[len(scheme):]).decode("utf-8", "replace")
    body = ("Access denied for Authorization=[%s] credentials=[%s] path=[%s]"
            % (auth, decoded, handler.path)).encode()
    _answer_fixed(500, "text/plain", body)(handler)


ANSWERS = {
    "html": _answer_fixed(200, "text/html", b"<html><head><title>Welcome</title></head><body>It works</body></html>"),
    "truncated": _answer_fixed(200, "application/json", b'{"name":"Node 1","cluster_name":"c","version":{"number":"7.1'),
    "empty": _answer_fixed(200, "application/json", b""),
    "array": _answer_fixed(200, "application/json", b'[{"index":"a"},{"index":"b"}]'),
    "status": _answer_fixed(500, "text/plain", b"Internal failure in the gateway"),
    "huge": _answer_huge,
    "announced": _answer_announced,
    "reflect": _answer_reflect,
}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.server.requests.append((self.command, self.path, self.headers.get("Authorization")))
        mode = self.path.lstrip("/").split("/")[0].split("?")[0]
        ANSWERS.get(mode, _answer_fixed(404, "text/plain", b"no such mode"))(self)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class FakeServer:
    def __init__(self):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self._server.handle_error = lambda request, address: None  # a tool that hangs up is no error here
        self._server.requests = []
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def requests(self):
        return self._server.requests

    def close(self):
        self._server.shutdown()
        self._server.server_close()

"""nginx on loopback ports in front of the real servers: basic and bearer
authentication, and TLS with certificates made by openssl at test time (a
test authority, a certificate it signed for 127.0.0.1, one it signed for
another host name, an expired one, and a self-signed one), as a secured
Elasticsearch serves them: fronts that ask every client for a certificate
from the test authority, and fronts that check an API key.

The test authority is trusted by nobody but the tool processes started
through `run_trusting`: they run in a private mount namespace in which the
system's CA bundle is replaced by the system bundle plus the test authority,
so the tool is tested against the system trust store it uses by default and
the machine's own store never changes."""

import base64
import os
import re
import shutil
import socket
import subprocess
import time

from helpers import BINARY

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

BASIC_USER = "operator"
BASIC_PASSWORD = "Pw-9f3c1dSecret"
URL_USER = "urluser"
URL_PASSWORD = "Url-55d2aPass"
BEARER_TOKEN = "Tok-a8e14bBearer"
# An API key as POST /_security/api_key answers it: "id", "api_key", "encoded".
API_KEY_ID = "Vx8kQ2xBmZ7vT0kd1Lw3"
API_KEY_SECRET = "aW6m-Q2kTz8Sv1NeW0pq7g"
API_KEY = API_KEY_ID + ":" + API_KEY_SECRET
API_KEY_ENCODED = base64.b64encode(API_KEY.encode()).decode()
CLIENT_KEY_PASSPHRASE = "Pass-3e71"


def _free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _authority(directory, name, subject):
    _openssl("req", "-x509", *EC, "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
             "-subj", "/CN=" + subject,
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             cwd=directory)


def _signed(directory, name, authority, extensions, days="2"):
    """A key and a certificate that `authority` signed, as NAME.key and NAME.pem."""
    _openssl("req", "-new", *EC, "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name,
             cwd=directory)
    with open(os.path.join(directory, name + ".ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n" + extensions)
    _openssl("x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem", "-CAkey", authority + ".key",
             "-CAcreateserial", "-out", name + ".pem", "-days", days, "-extfile", name + ".ext", cwd=directory)


def make_certificates(directory):
    """The test authority, the server certificates, a client certificate it
    signed (and its key locked by a passphrase), and a client certificate of
    another authority, in `directory`."""
    _authority(directory, "ca", "Morvane Test Authority")
    _authority(directory, "other_ca", "Another Authority")
    server = "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n"
    _signed(directory, "server", "ca", server % "IP:127.0.0.1,DNS:localhost")
    _signed(directory, "wrong_host", "ca", server % "DNS:wrong.example")
    # Valid until the day before it was made.
    _signed(directory, "expired", "ca", server % "IP:127.0.0.1,DNS:localhost", days="-1")
    _signed(directory, "client", "ca", "extendedKeyUsage=clientAuth\n")
    _signed(directory, "stranger", "other_ca", "extendedKeyUsage=clientAuth\n")
    _openssl("pkey", "-in", "client.key", "-aes256", "-passout", "pass:" + CLIENT_KEY_PASSPHRASE,
             "-out", "client_locked.key", cwd=directory)
    _openssl("req", "-x509", *EC, "-keyout", "self_signed.key", "-out", "self_signed.pem", "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", cwd=directory)
    with open(os.path.join(directory, "trusted_bundle.pem"), "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as system:
            out.write(system.read())
        with open(os.path.join(directory, "ca.pem"), "rb") as ca:
            out.write(b"\n" + ca.read())


def _htpasswd(directory):
    lines = []
    for user, password in ((BASIC_USER, BASIC_PASSWORD), (URL_USER, URL_PASSWORD)):
        hashed = subprocess.run(["openssl", "passwd", "-apr1", password], check=True, capture_output=True,
                                text=True).stdout.strip()
        lines.append("%s:%s\n" % (user, hashed))
    with open(os.path.join(directory, "htpasswd"), "w") as f:
        f.writelines(lines)


# A port chosen free may be taken by another process before nginx binds it
# (the other pytest session's nginx, a connection's own port): nginx then
# gives up, while the other process answers on that port. Each start is
# checked port by port, and begins again on other ports when it lost one.
START_ATTEMPTS = 5
PORT_NAMES = ("BASIC7", "BASIC2", "BEARER7", "TLS", "SELF_SIGNED", "WRONG_HOST", "EXPIRED", "CLIENT_CERT2",
              "CLIENT_CERT7", "API_KEY2", "API_KEY7")


def _listening_inodes(port):
    """The socket inodes listening on 127.0.0.1:port (or every address)."""
    inodes = set()
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            address, hex_port = fields[1].split(":")
            if fields[3] == "0A" and int(hex_port, 16) == port and address in ("0100007F", "00000000"):
                inodes.add(fields[9])
    return inodes


def _socket_inodes(pid):
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


class Nginx:
    def __init__(self, directory, es2_url, es7_url):
        self.dir = directory
        make_certificates(directory)
        _htpasswd(directory)
        for attempt in range(START_ATTEMPTS):
            self.ports = {name: _free_port() for name in PORT_NAMES}
            self._write_config(es2_url, es7_url)
            if self._start():
                return
        raise RuntimeError("nginx did not start: " + self.process.stderr.read().decode())

    def _write_config(self, es2_url, es7_url):
        with open(os.path.join(HERE, "nginx.conf.template")) as f:
            config = f.read()
        values = dict(self.ports, DIR=self.dir, TOKEN=BEARER_TOKEN, API_KEY=API_KEY_ENCODED, ES7=es7_url.split("://")[1].rstrip("/"),
                      ES2=es2_url.split("://")[1].rstrip("/"))
        for name, value in values.items():
            config = config.replace("@%s@" % name, str(value))
        left = re.findall(r"@[A-Z_0-9]+@", config)
        assert not left, left
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(config)

    def _start(self):
        """Starts nginx; True once it listens on every port itself, False
        when it ended (a port taken meanwhile)."""
        self.process = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", self.dir, "-c",
                                         os.path.join(self.dir, "nginx.conf"), "-e",
                                         os.path.join(self.dir, "error.log")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        waiting = set(self.ports.values())
        while True:
            if self.process.poll() is not None:
                return False
            try:
                owned = _socket_inodes(self.process.pid)
            except OSError:
                owned = set()
            waiting = {port for port in waiting if not _listening_inodes(port) & owned}
            if not waiting:
                return True
            if time.monotonic() > deadline:
                self.stop()
                raise AssertionError("nginx never listened on %s" % sorted(waiting))
            time.sleep(0.05)

    def url(self, name, scheme="http", userinfo=""):
        return "%s://%s127.0.0.1:%d" % (scheme, userinfo + "@" if userinfo else "", self.ports[name])

    def file(self, name):
        """A file of the test certificates (ca.pem, client.key, ...)."""
        return os.path.join(self.dir, name)

    @property
    def trusted_bundle(self):
        return os.path.join(self.dir, "trusted_bundle.pem")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def nginx_installed():
    return shutil.which("nginx") is not None or os.path.exists("/usr/sbin/nginx")


def run_trusting(bundle, *args, stdin="", cwd=None, timeout=120):
    """Runs the tool with `bundle` standing in for the system's CA bundle, in
    a mount namespace of its own: nothing outside that one process sees it."""
    script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", bundle, SYSTEM_BUNDLE,
               BINARY, *[str(a) for a in args]]
    return subprocess.run(command, input=stdin, capture_output=True, text=True, cwd=cwd, timeout=timeout)

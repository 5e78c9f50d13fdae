"""Credentials: basic and bearer authentication really reach the server (nginx
in front of the real servers checks them), no output ever shows a secret,
and https is verified against the system trust store by default."""

import base64
import os
import subprocess
import threading
import time

import pytest

from helpers import BINARY, Historian, PROGRESS_FILE, TIMING_GROUP, UNREACHABLE, workdir
from proxies.nginx import BASIC_PASSWORD, BASIC_USER, BEARER_TOKEN, URL_PASSWORD, URL_USER
from proxies.nginx import run_trusting

# One after another with the other timing-sensitive modules: its proxy holds
# requests back for seconds.
pytestmark = pytest.mark.xdist_group(TIMING_GROUP)

REFUSED_BASIC = "HTTP 401 security_exception: unable to authenticate user for REST request"
REFUSED_BEARER = "HTTP 401 security_exception: invalid bearer token"
URL_CREDENTIALS = URL_USER + ":" + URL_PASSWORD + "@"


# ---- authentication is really sent ------------------------------------------------

@pytest.mark.parametrize("server, options, userinfo, status, words", [
    ("BASIC7", ["--basic_username", BASIC_USER, "--basic_password", BASIC_PASSWORD], "", 0, []),
    ("BASIC7", ["--basic_username", BASIC_USER, "--basic_password", "wrong"], "", 1, [REFUSED_BASIC]),
    ("BASIC7", ["--basic_username", "intruder", "--basic_password", BASIC_PASSWORD], "", 1, [REFUSED_BASIC]),
    ("BASIC7", [], "", 1, [REFUSED_BASIC]),
    ("BASIC7", ["--bearer_auth", BEARER_TOKEN], "", 1, [REFUSED_BASIC]),
    ("BASIC7", [], URL_CREDENTIALS, 0, []),
    ("BASIC7", [], URL_USER + ":wrong@", 1, [REFUSED_BASIC]),
    ("BEARER7", ["--bearer_auth", BEARER_TOKEN], "", 0, []),
    ("BEARER7", ["--bearer_auth", BEARER_TOKEN + "x"], "", 1, [REFUSED_BEARER]),
    ("BEARER7", [], "", 1, [REFUSED_BEARER]),
    ("BEARER7", ["--basic_username", BASIC_USER, "--basic_password", BASIC_PASSWORD], "", 1, [REFUSED_BEARER]),
    ("BEARER7", ["--bearer_auth", BEARER_TOKEN, "--basic_username", BASIC_USER, "--basic_password",
                 BASIC_PASSWORD], "", 0, []),
])
def test_authentication_is_sent_and_a_refusal_gives_the_servers_reason(nginx, tool, server, options, userinfo, status,
                                                                       words):
    url = nginx.url(server, userinfo=userinfo.rstrip("@"))
    result = tool("info", url, *options)
    assert result.returncode == status, result
    if status == 0:
        assert '"cluster_name"' in result.stdout and '"7.10' in result.stdout
    else:
        shown = nginx.url(server, userinfo=userinfo.split(":")[0] + ":***" if userinfo else "")
        assert result.stderr == "info on %s failed: %s\n" % (shown, words[0]), result.stderr


def test_migrate_authenticates_each_server_with_its_own_options(nginx, tool, es2, es7, unique, names, tmp_path):
    historian = Historian(es2, names, tags=5, annotations=(), data=(30,))
    cwd = workdir(tmp_path / "work")
    source, destination = nginx.url("BASIC2"), nginx.url("BEARER7")
    right = ["--source_basic_username", BASIC_USER, "--source_basic_password", BASIC_PASSWORD,
             "--destination_bearer_auth", BEARER_TOKEN]
    swapped = ["--destination_basic_username", BASIC_USER, "--destination_basic_password", BASIC_PASSWORD,
               "--source_bearer_auth", BEARER_TOKEN]

    refused = tool("migrate", source, destination, *historian.names.options(), *swapped, cwd=cwd)
    assert refused.returncode == 1
    assert refused.stderr.endswith("on %s failed: %s\n" % (source, REFUSED_BASIC)), refused.stderr

    done = tool("migrate", source, destination, *historian.names.options(), *right, cwd=cwd)
    assert done.returncode == 0, done.stderr
    historian.check_destination(es7)


# ---- secrets are never shown ------------------------------------------------------

SECRETS = {
    "basic password": BASIC_PASSWORD,
    "bearer value": BEARER_TOKEN,
    "password in a URL": URL_PASSWORD,
    "basic header": base64.b64encode((BASIC_USER + ":" + BASIC_PASSWORD).encode()).decode(),
    "basic header from a URL": base64.b64encode((URL_USER + ":" + URL_PASSWORD).encode()).decode(),
    # given to servers that ask for none
    "password in a URL to a plain server": "s3cr3tpw",
    "short password in a URL": ":pw@",
    "bearer value to a plain server": "t0k3nXYZ",
    "source basic password to a plain server": "S3cretPw1",
    "destination bearer value to a plain server": "T0kenValue9",
    "password in a migration's URL": "Pw7secret",
}
BASIC = ["--basic_username", BASIC_USER, "--basic_password", BASIC_PASSWORD]
BEARER = ["--bearer_auth", BEARER_TOKEN]
ALL_SOURCE = ["--source_basic_username", BASIC_USER, "--source_basic_password", BASIC_PASSWORD,
              "--source_bearer_auth", BEARER_TOKEN]
ALL_DESTINATION = ["--destination_basic_username", BASIC_USER, "--destination_basic_password", BASIC_PASSWORD,
                   "--destination_bearer_auth", BEARER_TOKEN]
PLAIN_SECRETS = ["--source_basic_username", "u", "--source_basic_password", "S3cretPw1",
                 "--destination_bearer_auth", "T0kenValue9"]
FAMILY = ["-t", "{tags}", "-a", "{annotations}", "-d", "{data_name}"]


def secret_row(name, args, stdin, status, words=(), marks=()):
    """`words` must be in standard error too."""
    return pytest.param(args, stdin, status, words, id=name, marks=marks)


SECRET_ROWS = [
    secret_row("info-basic", ["info", "{basic7}", *BASIC], "", 0),
    secret_row("list-bearer", ["list", "{bearer7}", "-f", "{u}*", "-a", *BEARER], "", 0),
    secret_row("get-setting-url-password", ["get_setting", "{basic7_url}", "number_of_replicas", "-f", "{u}*"], "", 0),
    secret_row("set-setting-bearer", ["set_setting", "{bearer7}", "number_of_replicas", "0", "-f", "{keep}", *BEARER],
               "y\n", 0),
    secret_row("set-setting-declined", ["set_setting", "{basic7}", "refresh_interval", "5s", "-f", "{keep}", *BASIC],
               "n\n", 1),
    secret_row("delete-basic", ["delete", "{basic7}", "{scratch}", *BASIC], "y\n", 0),
    secret_row("read-test-url-password", ["read_test", "{basic2_url}", "-v", "2", "-d", "{data_name}"], "", 0),
    secret_row("migrate-every-secret", ["migrate", "{basic2}", "{bearer7}", *FAMILY, "--skip_annotations",
                                        *ALL_SOURCE[:4], *ALL_DESTINATION], "", 0),
    secret_row("migrate-url-passwords", ["migrate", "{basic2_url}", "{basic7_url}", *FAMILY,
                                         "--skip_annotations"], "y\ny\n", 0),
    secret_row("migrate-wrong-version", ["migrate", "{basic2_url}", "{bearer7}", *FAMILY, "--source_version",
                                         "3", *ALL_SOURCE, *ALL_DESTINATION], "", 1),
    secret_row("migrate-refused-destination", ["migrate", "{basic2_url}", "{basic7}", *FAMILY,
                                               "--destination_bearer_auth", BEARER_TOKEN], "", 1),
    secret_row("info-refused-basic", ["info", "{bearer7}", *BASIC], "", 1),
    secret_row("list-refused-bearer", ["list", "{basic7}", *BEARER], "", 1),
    secret_row("delete-unreachable-url-password", ["delete", "http://" + URL_CREDENTIALS + "127.0.0.1:1", "x",
                                                   "--max_retries", "0"], "y\n", 1),
    secret_row("info-invalid-url-password", ["info", "http://" + URL_CREDENTIALS + "127.0.0.1:99999"], "", 1),
    secret_row("info-usage-error", ["info", "{es7}", *BASIC, *BEARER, "--max_retries", "many"], "", 2),
    secret_row("info-lone-password", ["info", "{es7}", "--basic_password", BASIC_PASSWORD, *BEARER], "", 1),
    secret_row("info-reflected-bearer", ["info", "{fake}/reflect", *BEARER], "", 1),
    secret_row("migrate-reflected-bearer", ["migrate", "{fake}/reflect", "{es7}", *ALL_SOURCE[4:]], "", 1),
    secret_row("info-reflected-basic", ["info", "{fake}/reflect", *BASIC], "", 1),
    secret_row("info-reflected-url-password", ["info", "{fake_url}/reflect"], "", 1),
    secret_row("info-unreachable-url-password", ["info", UNREACHABLE.replace("//", "//user:s3cr3tpw@")], "", 1),
    secret_row("info-unreachable-short-url-password", ["info", UNREACHABLE.replace("//", "//user:pw@")], "", 1),
    secret_row("info-unreachable-basic", ["info", UNREACHABLE, "--basic_username", "user",
                                          "--basic_password", "s3cr3tpw"], "", 1),
    secret_row("info-unreachable-bearer", ["info", UNREACHABLE, "--bearer_auth", "t0k3nXYZ"], "", 1),
    secret_row("list-unreachable-url-password", ["list", UNREACHABLE.replace("//", "//user:s3cr3tpw@"), "-v", "2"],
               "", 1),
    secret_row("read-test-unreachable-url-password", ["read_test", UNREACHABLE.replace("//", "//user:s3cr3tpw@")],
               "", 1),
    secret_row("list-server-error-url-password", ["list", "http://user:s3cr3tpw@{es7_address}", "-f", "{u}missing"],
               "", 1, words=["{u}missing"]),
    secret_row("migrate-plain-options-run", ["migrate", "{es2}", "{es7}", *FAMILY, *PLAIN_SECRETS], "", 0),
    secret_row("migrate-plain-options-failure", ["migrate", "{es2}", "{es7}", "-t", "{u}.absent", *FAMILY[2:],
                                                 *PLAIN_SECRETS], "", 1),
    secret_row("migrate-plain-options-unreachable", ["migrate", "{es2}", "http://127.0.0.1:9", *FAMILY,
                                                     *PLAIN_SECRETS], "", 1),
    secret_row("migrate-plain-url-run", ["migrate", "http://u:Pw7secret@{es2_address}", "{es7}", *FAMILY], "", 0),
    secret_row("migrate-plain-url-unreachable-destination", ["migrate", "{es2}", "http://u:Pw7secret@127.0.0.1:9",
                                                             *FAMILY], "", 1),
    secret_row("migrate-plain-url-unreachable-source", ["migrate", "http://u:Pw7secret@127.0.0.1:9", "{es7}", *FAMILY,
                                                        *PLAIN_SECRETS], "", 1),
]


@pytest.mark.parametrize("args, stdin, status, words", SECRET_ROWS)
def test_no_output_ever_shows_a_secret(nginx, fake, tool, es2, es7, unique, names, tmp_path, args, stdin, status,
                                       words):
    wanted = " ".join(args)
    needs_source = "{data_name}" in wanted or "{tags}" in wanted
    historian = Historian(es2, names, tags=3, annotations=(), data=(10,)) if needs_source else None
    keep = es7.create_index(unique + "-keep", docs=[{"n": 1}]) if "{keep}" in wanted or "{u}" in wanted else None
    scratch = es7.create_index(unique + "-scratch") if "{scratch}" in wanted else None
    values = {"u": unique, "keep": keep, "scratch": scratch, "tags": names.tags, "annotations": names.annotations,
              "data_name": names.data, "es2": es2.url, "es7": es7.url, "es2_address": es2.address,
              "es7_address": es7.address, "fake": fake.url,
              "fake_url": "http://%s127.0.0.1:%d" % (URL_CREDENTIALS, fake.port),
              "basic7": nginx.url("BASIC7"), "basic2": nginx.url("BASIC2"), "bearer7": nginx.url("BEARER7"),
              "basic7_url": nginx.url("BASIC7", userinfo=URL_CREDENTIALS[:-1]),
              "basic2_url": nginx.url("BASIC2", userinfo=URL_CREDENTIALS[:-1])}
    cwd = workdir(tmp_path / "work")
    result = tool(*[a.format(**values) for a in args], stdin=stdin, cwd=cwd)
    assert result.returncode == status, result
    if status:
        assert result.stderr, result
    for word in words:
        assert word.format(**values) in result.stderr, result
    if args[0] == "migrate" and status < 2:
        assert result.stdout.startswith("Arguments:"), result
    if args[0] == "migrate" and status == 0:
        assert es7.count(historian.data_indices[0]) == 10, result
    if args[0] == "delete" and status == 0:
        assert not es7.exists(scratch)
    shown = result.stdout + result.stderr
    with open(os.path.join(cwd, PROGRESS_FILE)) if os.path.exists(
            os.path.join(cwd, PROGRESS_FILE)) else open(os.devnull) as f:
        shown += f.read()
    leaked = [name for name, value in SECRETS.items() if value in shown]
    assert not leaked, (leaked, shown)


# ---- no proxy but the one the command line names ----------------------------------

PROXY_VARIABLES = ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]


@pytest.mark.parametrize("args", [["info", "{es7}", *BASIC], ["list", "{es7}", "-f", "{u}*", *BEARER],
                                  ["info", "{es2}", "-v", "2"]], ids=["info-basic", "list-bearer", "info-v2"])
def test_proxies_named_by_the_environment_see_nothing(tool, es2, es7, unique, proxies, args):
    es7.create_index(unique + "-p")
    # A proxy that would pass requests on, and records every one it sees.
    named = proxies(es7)
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("no_proxy", *PROXY_VARIABLES)}
    env.update({name: named.url for name in PROXY_VARIABLES})
    result = tool(*[a.format(es7=es7.url, es2=es2.url, u=unique) for a in args], env=env, timeout=60)
    assert result.returncode == 0, result
    assert result.stdout.startswith("{" if args[0] == "info" else unique + "-p\n"), result.stdout
    assert named.requests == []


# ---- secrets leave the process's command line -------------------------------------

def masked(args, secrets):
    shown = []
    for arg in args:
        for secret in secrets:
            arg = arg.replace(secret, "x" * len(secret))
        shown.append(arg)
    return shown


def read_cmdline(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [part.decode() for part in f.read().split(b"\0")[:-1]]


# server behind the delaying proxy (and destination server for migrate), the
# arguments with {url} the proxy, and the exit status (a migration ends,
# authenticated, at the absent tag index)
PS_ROWS = [
    pytest.param("BASIC7", ["info", "{url}", "--basic_username", BASIC_USER, "--basic_password", BASIC_PASSWORD],
                 0, id="basic-password-separate"),
    pytest.param("BASIC7", ["info", "{url}", "--basic_username=" + BASIC_USER, "--basic_password=" + BASIC_PASSWORD],
                 0, id="basic-password-equals"),
    pytest.param("BEARER7", ["list", "{url}", "--bearer_auth", BEARER_TOKEN, "-f", "{u}*"], 0, id="bearer-separate"),
    pytest.param("BEARER7", ["list", "{url}", "-f", "{u}*", "--bearer_auth=" + BEARER_TOKEN], 0,
                 id="bearer-equals"),
    pytest.param("BASIC7", ["info", "{url_with_password}"], 0, id="url-password"),
    pytest.param("BASIC7", ["list", "-f", "{u}*", "{url_with_password}", "--bearer_auth", BEARER_TOKEN, "-a"],
                 1, id="url-password-and-bearer"),  # the bearer value is sent, and basic is wanted
    pytest.param("BASIC2", ["migrate", "{url}", "{bearer7}", "-t", "{u}.absent", "-a", "{u}.a", "-d", "{u}.d",
                            "--source_basic_username",
                            BASIC_USER, "--source_basic_password", BASIC_PASSWORD,
                            "--destination_bearer_auth=" + BEARER_TOKEN], 1, id="migrate-prefixed"),
    pytest.param("BASIC2", ["migrate", "{url_with_password}", "{bearer7}", "-t", "{u}.absent", "-a", "{u}.a", "-d", "{u}.d",
                            "--destination_bearer_auth", BEARER_TOKEN,
                            "--destination_basic_username", BASIC_USER,
                            "--destination_basic_password=" + BASIC_PASSWORD], 1,
                 id="migrate-url-and-prefixed"),
]


@pytest.mark.parametrize("server, args, status", PS_ROWS)
def test_secrets_are_gone_from_the_command_line_while_the_run_waits(nginx, es7, unique, proxies, server, args,
                                                                    status):
    es7.create_index(unique + "-ps")
    proxy = proxies(nginx.url(server))
    # The first request waits at the proxy until the command line is read.
    read = threading.Event()
    proxy.add_rule("/", hook_before=lambda number: number == 1 and read.wait(20))
    values = {"url": proxy.url, "url_with_password": "http://%s127.0.0.1:%d" % (URL_CREDENTIALS, proxy.port),
              "bearer7": nginx.url("BEARER7"), "u": unique}
    command = [BINARY, *[a.format(**values) for a in args]]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    try:
        deadline = time.monotonic() + 20
        while proxy.count("/") == 0:
            assert process.poll() is None and time.monotonic() < deadline, process.communicate()
            time.sleep(0.01)
        shown = read_cmdline(process.pid)
        read.set()
        out, err = process.communicate(timeout=60)
    finally:
        read.set()
        if process.poll() is None:
            process.kill()
            process.wait()
    assert shown == masked(command, [BASIC_PASSWORD, BEARER_TOKEN, URL_PASSWORD]), shown
    assert process.returncode == status, (out, err)
    if status == 0:
        assert out.startswith('{"name"' if args[0] == "info" else unique + "-ps"), out
    elif args[0] != "migrate":
        assert err.endswith(REFUSED_BASIC + "\n"), err
    else:
        assert err.endswith("No source index found matching source tag index.\n"), err


# ---- https is verified against the system trust store -----------------------------

@pytest.mark.parametrize("server, host, trusted, status, words", [
    ("TLS", "127.0.0.1", True, 0, []),
    ("TLS", "localhost", True, 0, []),
    ("TLS", "127.0.0.1", False, 1, ["SSL certificate problem: unable to get local issuer certificate"]),
    ("WRONG_HOST", "127.0.0.1", True, 1, ["no alternative certificate subject name matches target host name "
                                          "'127.0.0.1'"]),
    ("SELF_SIGNED", "127.0.0.1", True, 1, ["SSL certificate problem: self-signed certificate"]),
])
def test_https_is_verified_against_the_system_trust_store(nginx, server, host, trusted, status, words):
    url = "https://%s:%d" % (host, nginx.ports[server])
    bundle = nginx.trusted_bundle if trusted else "/etc/ssl/certs/ca-certificates.crt"
    result = run_trusting(bundle, "info", url)
    assert result.returncode == status, result
    if status == 0:
        assert '"cluster_name"' in result.stdout
    else:
        assert result.stderr.startswith("info on %s failed: " % url), result.stderr
        for word in words:
            assert word in result.stderr, result.stderr


def test_a_migration_writes_over_verified_https(nginx, es2, es7, unique, names, tmp_path):
    historian = Historian(es2, names, tags=5, annotations=(), data=(50,))
    cwd = workdir(tmp_path / "work")
    result = run_trusting(nginx.trusted_bundle, "migrate", es2.url, nginx.url("TLS", "https"), *historian.names.options(),
                          "-n", 7, cwd=cwd)
    assert result.returncode == 0, result
    historian.check_destination(es7)

"""Secured clusters: servers whose certificates come from the cluster's own
authority (--ca_cert), that ask for a client certificate (--client_cert,
--client_key) or an API key (--api_key). nginx fronts on loopback stand in
for a secured Elasticsearch 7 (tests/proxies/nginx.py), on both sides of a
migration at once; the test authority is in no trust store, so only the
options make the servers trusted."""

import base64
import json
import os
import subprocess
import time

import pytest

from helpers import BINARY, Historian, PROGRESS_FILE, created_indices, leases, wait_for_line, workdir
from proxies.nginx import API_KEY, API_KEY_ENCODED, API_KEY_ID, API_KEY_SECRET

SECRETS = {"api key": API_KEY, "api key secret": API_KEY_SECRET, "encoded api key": API_KEY_ENCODED}


def side(nginx, prefix, front, key_form=API_KEY):
    """The URL and options of one side behind `front`, with what it asks for."""
    options = ["--%sca_cert" % prefix, nginx.file("ca.pem")]
    if front.startswith("CLIENT_CERT"):
        options += ["--%sclient_cert" % prefix, nginx.file("client.pem"),
                    "--%sclient_key" % prefix, nginx.file("client.key")]
    else:
        options += ["--%sapi_key" % prefix, key_form]
    return nginx.url(front, "https"), options


def leaked(*texts):
    shown = "".join(texts)
    return [name for name, value in SECRETS.items() if value in shown]


def read_report(path):
    with open(path) as f:
        text = f.read()
    return json.loads(text), text


# ---- a migration and its proof through secured servers on both sides -------------

@pytest.mark.parametrize("source_front, destination_front, key_form", [
    ("CLIENT_CERT2", "API_KEY7", API_KEY),
    ("API_KEY2", "CLIENT_CERT7", API_KEY_ENCODED),
], ids=["certificate-to-api-key", "api-key-to-certificate"])
def test_a_migration_and_its_content_proof_run_through_secured_servers(nginx, es2, es7, names, tmp_path,
                                                                        source_front, destination_front, key_form):
    historian = Historian(es2, names, tags=5, annotations=(20,), data=(40, 30))
    cwd = workdir(tmp_path / "work")
    source, source_options = side(nginx, "source_", source_front, key_form)
    destination, destination_options = side(nginx, "destination_", destination_front, key_form)
    report = str(tmp_path / "report.json")
    migrated = subprocess.run([BINARY, "migrate", source, destination, *historian.names.options(), "-n", "7",
                               *source_options, *destination_options, "--report", report],
                              capture_output=True, text=True, cwd=cwd, timeout=300)
    assert migrated.returncode == 0, migrated
    historian.check_destination(es7)
    verified = subprocess.run([BINARY, "verify", source, destination, *historian.names.options(), "--content",
                               *source_options, *destination_options], capture_output=True, text=True, cwd=cwd,
                              timeout=300)
    assert verified.returncode == 0, verified
    report_json, report_text = read_report(report)
    assert report_json["outcome"] == "complete", report_json
    for prefix in ("source_", "destination_"):
        if "--%sapi_key" % prefix in source_options + destination_options:
            assert "%sapi_key=********" % prefix in report_json["arguments"], report_json["arguments"]
            assert "%sapi_key=********" % prefix in migrated.stdout.splitlines()[0], migrated.stdout
    assert not leaked(migrated.stdout, migrated.stderr, verified.stdout, verified.stderr, report_text)


# ---- every refusal is one message that says what to give instead ------------------

GOOD = {"source_": "CLIENT_CERT2", "destination_": "API_KEY7"}


def row(name, prefix, status, words, front=None, drop=(), add=(), replace=None, extra=()):
    """A migration between the good sides, with one side changed: behind
    another `front`, without the options in `drop`, with `add` (FILE names a
    test file, ABSENT a missing file), and `replace` swapping an option's
    value."""
    return pytest.param(prefix, status, words, front, drop, add, replace or {}, extra, id=name)


REFUSALS = [
    row("ca-of-another-cluster", "destination_", 1,
        ["SSL certificate problem: unable to get local issuer certificate (the destination server's certificate "
         "does not chain to the authorities in '{other_ca.pem}' (--destination_ca_cert): give the CA file of the "
         "cluster this URL reaches"], replace={"ca_cert": "other_ca.pem"}),
    row("no-ca-given", "source_", 1,
        ["(the source server's certificate does not chain to an authority of the system's trust store: give the "
         "cluster's own CA file with --source_ca_cert FILE (config/certs/http_ca.crt"], drop=["ca_cert"]),
    row("host-name-not-in-certificate", "destination_", 1,
        ["(the destination server's certificate is not made out for the host of its URL"], front="WRONG_HOST"),
    row("expired-certificate", "destination_", 1,
        ["certificate has expired (the destination server's certificate has expired: renew it"], front="EXPIRED"),
    row("self-signed-certificate", "source_", 1,
        ["(the source server's certificate does not chain to the authorities in '{ca.pem}' (--source_ca_cert)"],
        front="SELF_SIGNED"),
    row("missing-ca-file", "source_", 1,
        ["The CA file '{ABSENT}' given with --source_ca_cert for the source server cannot be read (No such file or "
         "directory); give the PEM file of the authority that signed the server's HTTP certificate "
         "(config/certs/http_ca.crt"], replace={"ca_cert": "ABSENT"}),
    row("missing-ca-file-in-a-dry-run", "destination_", 1,
        ["The CA file '{ABSENT}' given with --destination_ca_cert for the destination server cannot be read"],
        replace={"ca_cert": "ABSENT"}, extra=["--dry_run"]),
    row("ca-file-not-pem", "destination_", 1,
        ["The CA file '{client.key}' given with --destination_ca_cert for the destination server is not a PEM "
         "certificate file"], replace={"ca_cert": "client.key"}),
    row("key-file-unreadable", "source_", 1,
        ["The client key '{DIRECTORY}' given with --source_client_key for the source server cannot be read (Is a "
         "directory)"], replace={"client_key": "DIRECTORY"}),
    row("key-file-not-pem", "source_", 1,
        ["The client key '{ca.pem}' given with --source_client_key for the source server is not a PEM private key "
         "file"], replace={"client_key": "ca.pem"}),
    row("key-with-a-passphrase", "source_", 1,
        ["The client key '{client_locked.key}' given with --source_client_key for the source server is protected "
         "by a passphrase"], replace={"client_key": "client_locked.key"}),
    row("key-without-certificate", "source_", 1,
        ["--source_client_key is given without --source_client_cert"], drop=["client_cert"]),
    row("key-of-another-certificate", "source_", 1,
        ["(the client certificate '{client.pem}' (--source_client_cert) and its key '{stranger.key}' "
         "(--source_client_key) could not be used for the source server"], replace={"client_key": "stranger.key"}),
    row("certificate-the-server-refuses", "source_", 1,
        ["HTTP 401 security_exception", "(the source server did not accept the client certificate "
         "'{stranger.pem}' (--source_client_cert) as a user"],
        replace={"client_cert": "stranger.pem", "client_key": "stranger.key"}),
    row("api-key-the-server-refuses", "destination_", 1,
        ["HTTP 401 security_exception", "(the destination server refused the API key of --destination_api_key: "
         "give a key that is valid on this cluster (create one with POST /_security/api_key)"],
        replace={"api_key": API_KEY_ID + ":Wrong-" + API_KEY_SECRET[6:]}),
    row("api-key-malformed", "destination_", 1,
        ["The value of --destination_api_key is not an Elasticsearch API key: give it as id:api_key"],
        replace={"api_key": API_KEY_SECRET}),
    row("api-key-and-password", "destination_", 2,
        ["--destination_api_key cannot be combined with --destination_basic_username: authenticate to the "
         "destination server with one of them"], add=["--destination_basic_username", "u",
                                                      "--destination_basic_password", "p"]),
    row("api-key-and-bearer", "source_", 2,
        ["--source_api_key cannot be combined with --source_bearer_auth"],
        add=["--source_api_key", API_KEY, "--source_bearer_auth", "Tok-x1"]),
]


def file_paths(nginx, tmp_path):
    """The files a row names, by name: the test certificates, a file that is
    not there and a directory."""
    paths = {name: nginx.file(name) for name in ("ca.pem", "other_ca.pem", "client.pem", "client.key",
                                                 "client_locked.key", "stranger.pem", "stranger.key")}
    return dict(paths, ABSENT=str(tmp_path / "absent.pem"), DIRECTORY=str(tmp_path))


def with_paths(text, paths):
    for name, path in paths.items():
        text = text.replace("{%s}" % name, path)
    return text


@pytest.mark.parametrize("prefix, status, words, front, drop, add, replace, extra", REFUSALS)
def test_each_refusal_is_one_message_naming_the_side_the_option_and_what_to_give(
        nginx, es2, es7, names, tmp_path, prefix, status, words, front, drop, add, replace, extra):
    historian = Historian(es2, names, tags=3, annotations=(), data=(10,))
    cwd = workdir(tmp_path / "work")
    files = file_paths(nginx, tmp_path)
    urls, options = {}, []
    for each in ("source_", "destination_"):
        url, own = side(nginx, each, front if each == prefix and front else GOOD[each])
        if each == prefix:
            own = changed(own, prefix, drop, replace, files)
        urls[each] = url
        options += own
    before = es2.indices(names.prefix + "*")
    result = subprocess.run([BINARY, "migrate", urls["source_"], urls["destination_"], *historian.names.options(),
                             *options, *add, *extra], capture_output=True, text=True, cwd=cwd, timeout=120)
    assert result.returncode == status, result
    message = result.stderr.rstrip("\n")
    assert message and "\n" not in message, result.stderr
    for word in words:
        assert with_paths(word, files) in message, message
    # nothing changed at either end
    assert created_indices(es7, names) == [], result
    assert leases(es7, names) == {}
    assert es2.indices(names.prefix + "*") == before
    assert not os.path.exists(os.path.join(cwd, PROGRESS_FILE))
    assert not leaked(result.stdout, result.stderr)


def changed(options, prefix, drop, replace, files):
    out = []
    pairs = list(zip(options[::2], options[1::2]))
    for option, value in pairs:
        base = option[len("--" + prefix):]
        if base in drop:
            continue
        if base in replace:
            value = files.get(replace[base], replace[base])
        out += [option, value]
    return out


@pytest.mark.parametrize("key", [API_KEY, API_KEY_ENCODED], ids=["id-and-key", "encoded"])
def test_a_server_that_repeats_the_api_key_has_it_masked(fake, tool, key):
    result = tool("info", fake.url + "/reflect", "--api_key", key)
    assert result.returncode == 1, result
    assert "Access denied for Authorization=[ApiKey ***] credentials=[" in result.stderr, result.stderr
    assert not leaked(result.stdout, result.stderr), result.stderr


# ---- the key leaves the process's command line ------------------------------------

def read_cmdline(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [part.decode() for part in f.read().split(b"\0")[:-1]]


@pytest.mark.parametrize("command", ["delete", "migrate"])
def test_api_keys_are_gone_from_the_command_line_while_the_run_asks(nginx, es2, es7, names, unique, command):
    """The run waits at its confirmation question while its command line is
    read; it is declined, so nothing is deleted."""
    ca = nginx.file("ca.pem")
    if command == "delete":
        kept = es7.create_index(unique + "-kept")
        args = ["delete", nginx.url("API_KEY7", "https"), kept, "--ca_cert", ca, "--api_key=" + API_KEY]
    else:
        historian = Historian(es2, names, tags=3, annotations=(), data=(5,))
        kept = es7.create_index(historian.tag_index)
        args = ["migrate", nginx.url("API_KEY2", "https"), nginx.url("API_KEY7", "https"), *names.options(),
                "--source_ca_cert", ca, "--source_api_key", API_KEY_ENCODED,
                "--destination_ca_cert", ca, "--destination_api_key=" + API_KEY]
    command_line = [BINARY, *args]
    process = subprocess.Popen(command_line, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    try:
        wait_for_line(process, "Confirm deletion? (y/n)", time.monotonic() + 60)
        shown = read_cmdline(process.pid)
        out, err = process.communicate("n\n", timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    hidden = [arg.replace(API_KEY, "x" * len(API_KEY)).replace(API_KEY_ENCODED, "x" * len(API_KEY_ENCODED))
              for arg in command_line]
    assert shown == hidden, shown
    assert not leaked(*shown)
    assert es7.exists(kept)
    assert process.returncode == (0 if command == "delete" else 1), (out, err)
    assert not leaked(out, err)

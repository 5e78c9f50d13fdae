"""The packaged tool (Debian package and tar.gz archive) finds its mapping
files from its own location, whatever the working directory; both packages
carry the man page, the bash completion and the copyright file, and the
Debian package's dependencies are those of its binary; the documents' --help
blocks match the current build and hold every example; the changelog's top
release is the project's version."""

import json
import os
import re
import subprocess
import tarfile
import time

import pytest

from helpers import PACKAGE_GROUP, ROOT

# dist/ is built once for the module: its tests run on one worker.
pytestmark = pytest.mark.xdist_group(PACKAGE_GROUP)


@pytest.fixture(scope="module")
def dist():
    subprocess.run([os.path.join(ROOT, "scripts", "package")], check=True, capture_output=True, timeout=1200)
    files = os.listdir(os.path.join(ROOT, "dist"))
    archive = [f for f in files if f.endswith(".tar.gz")]
    deb = [f for f in files if f.endswith(".deb")]
    assert len(archive) == 1 and len(deb) == 1, files
    return os.path.join(ROOT, "dist", archive[0]), os.path.join(ROOT, "dist", deb[0])


def install_archive(archive, prefix):
    with tarfile.open(archive) as tar:
        top = tar.getnames()[0].split("/")[0]
        tar.extractall(prefix)
    return os.path.join(prefix, top)


def install_deb(deb, root):
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    return os.path.join(root, "usr")


PACKAGE = "morvane-tool"
MAN_PAGE = os.path.join("share", "man", "man1", "morvane_tool.1.gz")
COMPLETION = os.path.join("share", "bash-completion", "completions", "morvane_tool")
DOC_DIR = os.path.join("share", "doc", PACKAGE)


@pytest.fixture(scope="module")
def installed(dist, tmp_path_factory):
    """The install prefix of each package form, unpacked once."""
    archive, deb = dist
    root = tmp_path_factory.mktemp("installed")
    return {"archive": install_archive(archive, root / "opt"), "deb": install_deb(deb, root / "root")}


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(morvane_tool VERSION ([0-9.]+)", f.read()).group(1)


def seed(es2, unique):
    tags = es2.create_index(unique + ".edge.morvanetags", docs=[{"name": "a.b.c"}])
    data = es2.create_index("%s-1.%s.edge.morvane" % (unique, unique), docs=[{"numValue": 1.5}, {"numValue": None}])
    return tags, data


@pytest.mark.parametrize("form", ["archive", "deb"])
def test_packaged_tool_migrates_from_an_unrelated_directory(dist, es2, es7, unique, tmp_path, form):
    archive, deb = dist
    prefix = install_archive(archive, tmp_path / "opt") if form == "archive" else install_deb(deb, tmp_path / "root")
    binary = os.path.join(prefix, "bin", "morvane_tool")
    assert os.path.isfile(os.path.join(prefix, "share", "morvane_tool", "index_mappings", "v3_data_mapping.json"))
    work = tmp_path / "elsewhere"
    work.mkdir()
    tags, data = seed(es2, unique)

    result = subprocess.run([binary, "migrate", es2.url, es7.url, "-t", tags, "-a", unique + ".edge.morvaneannotations",
                             "-d", unique + ".edge.morvane"], cwd=work, capture_output=True, text=True, timeout=300)

    assert result.returncode == 0, result.stderr
    assert not (work / "index_mappings").exists()
    assert (work / "migration_progress.txt").read_text() == data + "\n"
    with open(os.path.join(ROOT, "index_mappings", "v3_data_mapping.json")) as f:
        shipped = json.load(f)
    mapping = es7.ok("GET", "/%s/_mapping" % data)[data]["mappings"]
    assert mapping["properties"]["numValue"] == shipped["properties"]["numValue"]
    assert sorted(es7.sources(data), key=json.dumps) == sorted([{"numValue": 1.5}, {}], key=json.dumps)


def test_documents_generated_blocks_match_the_build():
    result = subprocess.run(["python3", os.path.join(ROOT, "scripts", "update_docs.py"), "--check"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_changelogs_top_release_is_the_projects_version():
    with open(os.path.join(ROOT, "CHANGELOG.md")) as f:
        entries = re.findall(r"^## (.+)$", f.read(), re.M)
    released = [re.fullmatch(r"(\d+)\.(\d+)\.(\d+) — \d{4}-\d\d-\d\d", entry) for entry in entries if entry != "Unreleased"]
    assert released and all(released), entries
    assert "Unreleased" not in entries[1:], entries
    assert released[0].group(0).split(" ")[0] == project_version(), entries
    numbers = [tuple(int(part) for part in match.groups()) for match in released]
    assert numbers == sorted(numbers, reverse=True) and len(set(numbers)) == len(numbers), entries


@pytest.mark.parametrize("form", ["archive", "deb"])
def test_both_packages_carry_the_documentation_under_one_name(installed, form):
    prefix = installed[form]
    documents = ["copyright", "README.md", "CHANGELOG.md", "doc/manual.md", "doc/troubleshooting.md", "doc/reference.md"]
    for path in [MAN_PAGE, COMPLETION] + [os.path.join(DOC_DIR, name) for name in documents]:
        assert os.path.isfile(os.path.join(prefix, path)), path
    assert sorted(os.listdir(os.path.join(prefix, "share", "doc"))) == [PACKAGE]


def paragraphs(text):
    """The paragraphs of a Debian control-style file, each a dict of field to value."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t"):
                fields[name] += "\n" + line.strip()
            else:
                name, _, value = line.partition(":")
                assert name not in fields, block
                fields[name] = value.strip()
        found.append(fields)
    return found


@pytest.mark.parametrize("form", ["archive", "deb"])
def test_copyright_file_is_machine_readable(installed, form):
    with open(os.path.join(installed[form], DOC_DIR, "copyright")) as f:
        header, *rest = paragraphs(f.read())
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    assert header["Upstream-Name"] == "morvane_tool"
    files = [p for p in rest if "Files" in p]
    assert files and files[0]["Files"] == "*"
    texts = {p["License"].split("\n")[0]: p["License"] for p in rest}
    for paragraph in files:
        assert paragraph["Copyright"], paragraph
        short_name = paragraph["License"].split("\n")[0]
        assert "\n" in texts.get(short_name, ""), "no licence text for " + short_name


def needed_packages(binary):
    """The Debian packages that hold the shared libraries the binary names as
    needed (not those they need in turn)."""
    dynamic = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic)
    listing = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    paths = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
    assert needed and set(needed) <= set(paths), (needed, listing)
    packages = set()
    for path in (paths[name] for name in needed):
        for candidate in {path, os.path.realpath(path), "/usr" + path if not path.startswith("/usr") else path}:
            owner = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
            if owner.returncode == 0:
                packages.add(owner.stdout.split(":")[0])
                break
        else:
            pytest.fail("no package owns " + path)
    return packages


def test_deb_depends_on_the_packages_of_its_binarys_libraries(dist, installed):
    _, deb = dist
    fields = {name: subprocess.run(["dpkg-deb", "-f", deb, name], check=True, capture_output=True,
                                   text=True).stdout.strip() for name in ["Package", "Version", "Depends"]}
    assert fields["Package"] == PACKAGE
    assert fields["Version"] == project_version()
    depends = [entry.strip() for entry in fields["Depends"].split(",")]
    names = {re.match(r"[a-z0-9.+-]+", entry).group(0) for entry in depends}
    assert names == needed_packages(os.path.join(installed["deb"], "bin", "morvane_tool")), fields["Depends"]
    assert all(re.search(r"\(>= [^)]+\)", entry) for entry in depends), fields["Depends"]


def help_of(binary, *words):
    result = subprocess.run([binary, *words, "--help"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def subcommands_of(binary):
    """Each subcommand's name and alias, as the root help lists them."""
    listed = help_of(binary).split("subcommands:\n")[1].split("\n\n")[0]
    return [re.match(r"\s+([\w, ]+?)\s{2,}", line).group(1).split(", ") for line in listed.splitlines()]


def spellings_of(binary, subcommand):
    """Every option spelling and positional name that a subcommand's help shows."""
    found = []
    for line in help_of(binary, subcommand).splitlines():
        option = re.match(r"  (-\S+)", line)
        positional = re.match(r"  (\w+) REQUIRED", line)
        if option:
            found += option.group(1).split(",")
        elif positional:
            found.append(positional.group(1))
    return found


def word(spelling):
    return re.compile(r"(?<![\w-])" + re.escape(spelling) + r"(?![\w-])")


def test_man_page_renders_and_names_every_subcommand_and_option(installed):
    prefix = installed["deb"]
    binary = os.path.join(prefix, "bin", "morvane_tool")
    env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="100", LC_ALL="C.UTF-8")
    result = subprocess.run(["man", "--warnings", "-l", os.path.join(prefix, MAN_PAGE)], capture_output=True,
                            text=True, env=env)

    assert result.returncode == 0 and result.stderr == "", result.stderr
    page = result.stdout
    assert page.startswith("MORVANE_TOOL(1)")
    assert "morvane_tool " + project_version() in page
    subcommands = subcommands_of(binary)
    assert len(subcommands) == 8
    for names in subcommands:
        for name in names:
            assert word(name).search(page), name
        spellings = spellings_of(binary, names[0])
        assert "--help" in spellings and len(spellings) > 8, (names, spellings)
        for spelling in spellings:
            assert word(spelling).search(page), (names[0], spelling)
    for section in ["SYNOPSIS", "SUBCOMMANDS", "CONNECTION OPTIONS", "MIGRATING A HISTORIAN", "EXIT STATUS",
                    "TROUBLESHOOTING", "FILES"]:
        assert re.search(r"^" + section + r"$", page, re.M), section


def complete(completion, words):
    """COMPREPLY for a command line whose last word is being completed, in a
    bash started without any start-up file that sources only the script."""
    script = ('source "$1"; shift; spec=$(complete -p morvane_tool) || exit 3; function=${spec#*-F }; '
              'function=${function%% *}; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; '
              'COMP_POINT=${#COMP_LINE}; "$function" morvane_tool "${COMP_WORDS[COMP_CWORD]}" '
              '"${COMP_WORDS[COMP_CWORD-1]}"; printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", completion, "morvane_tool",
                             *words], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return sorted(line for line in result.stdout.splitlines() if line)


@pytest.mark.parametrize("words, offered", [
    (["mi"], ["migrate"]),
    (["l"], ["list", "ls"]),
    (["r"], ["read_test", "rm"]),
    ([""], sorted(["info", "list", "ls", "migrate", "delete", "rm", "read_test", "get_setting", "get",
                   "set_setting", "set", "verify"])),
    (["--h"], ["--help"]),
    (["--"], ["--help"]),
    (["ls", "--al"], ["--aliases"]),
    (["ls", "http://h", "-a", "--f"], ["--filter"]),
    (["rm", "--ver"], ["--version"]),
    (["get", "http://h", "--fi"], ["--filter"]),
    (["verify", "--con"], ["--content"]),
    (["migrate", "--skip_t"], ["--skip_tags"]),
    (["migrate", "--destination_b"], ["--destination_basic_password", "--destination_basic_username",
                                      "--destination_bearer_auth"]),
    (["info", "--source_"], []),
    (["migrate", "-a", "--"], []),
    (["info", "--request_timeout", ""], []),
    (["info", ""], []),
])
def test_completion_offers_subcommands_aliases_and_options(installed, words, offered):
    assert complete(os.path.join(installed["deb"], COMPLETION), words) == offered


class Terminal:
    """An interactive bash in a tmux session on a socket of its own."""

    def __init__(self, socket, env):
        self.socket = socket
        subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-x", "150", "-y", "20",
                        "bash --norc --noprofile"], check=True, env=env)

    def send(self, text, key):
        """Types the text as it is, then presses the key."""
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-l", "--", text], check=True)
        subprocess.run(["tmux", "-L", self.socket, "send-keys", key], check=True)

    def screen(self):
        return subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p"], check=True, capture_output=True,
                              text=True).stdout

    def wait_for(self, pattern):
        for _ in range(100):
            if re.search(pattern, self.screen(), re.M):
                return
            time.sleep(0.1)
        pytest.fail("%r never showed; the screen:\n%s" % (pattern, self.screen()))

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def test_tab_completes_in_an_interactive_bash_from_the_installed_location(installed, unique):
    """bash-completion's on-demand loader, looking under the install prefix's
    share/ as it looks under /usr/share for an installed package, finds the
    script by the command's name; Tab then completes a subcommand and one of
    its options."""
    prefix = installed["deb"]
    env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"],
               XDG_DATA_DIRS=os.path.join(prefix, "share"), BASH_COMPLETION_USER_DIR=os.path.join(prefix, "none"))
    terminal = Terminal("morvane-" + unique, env)
    try:
        terminal.send("source /usr/share/bash-completion/bash_completion; complete -p morvane_tool", "Enter")
        terminal.wait_for(r"no completion specification")
        terminal.send("morvane_tool mig", "Tab")
        terminal.wait_for(r" morvane_tool migrate$")  # the pane shows no trailing space
        terminal.send("--skip_t", "Tab")
        terminal.wait_for(r" morvane_tool migrate --skip_tags$")
    finally:
        terminal.close()

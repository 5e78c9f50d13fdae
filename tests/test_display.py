"""The progress display of a migration as an operator sees it: in a real
terminal (tmux) at several widths and across resizes, and as lines with the
time of day when standard error goes to a file."""

import re
import shlex
import shutil
import subprocess
import time
import uuid

import pytest

from helpers import LOG_LINE, TIMING_GROUP, migrate_command, migrating_line, progress_lines, samples

# One after another with the other timing-sensitive modules: it reads a live
# terminal's redraws against the clock.
pytestmark = pytest.mark.xdist_group(TIMING_GROUP)

TMUX = shutil.which("tmux")
SIZES = (6000, 4000, 6000)
TOTAL = sum(SIZES)
DISPLAY_LINE = re.compile(r"\d%|docs/s|\[[#-]")
BAR_START = re.compile(r"\[[#-]")
WHOLE_BAR = re.compile(r"\[[#-]+\]")
SETTLE = 2.0  # seconds for the display to follow a resize: it redraws at least every second

needs_tmux = pytest.mark.skipif(TMUX is None, reason="tmux is not installed (scripts/setup installs it)")


def slow_family(es2, names, proxies, delay):
    """Three data indices at the source, read through a proxy that holds back
    every scroll page so that the copy lasts a few seconds."""
    indices = [names.datum(part) for part in "abc"]
    for index, size in zip(indices, SIZES):
        es2.create_index(index, docs=samples(size, tag=index))
    proxy = proxies(es2)
    proxy.add_rule("/_search/scroll", delay=delay)
    command = migrate_command(names, "--skip_tags", "--skip_annotations", "-n", 500,
                              urls=(proxy.url, names.destination))
    return indices, command


class Terminal:
    """A detached tmux session on a server socket of its own, running one
    command and then keeping its screen."""

    def __init__(self, command, cwd, width, height=60):
        self.socket = "morvane-display-" + uuid.uuid4().hex[:8]
        self.width = width
        shell = "cd %s && %s; echo EXIT=$?; exec sleep 600" % (shlex.quote(str(cwd)), shlex.join(command))
        self.tmux("new-session", "-d", "-x", width, "-y", height, "-s", "main", shell)

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.socket, "-f", "/dev/null", *[str(a) for a in args]],
                              capture_output=True, text=True, check=True, timeout=30).stdout

    def resize(self, width):
        self.tmux("resize-window", "-t", "main", "-x", width)
        self.width = width

    def lines(self):
        """The screen and its history, each wrapped line joined back."""
        text = self.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "main")
        return [line.rstrip() for line in text.splitlines()]

    def ended(self, lines):
        return any(line.startswith("EXIT=") for line in lines)

    def close(self):
        subprocess.run([TMUX, "-L", self.socket, "kill-server"], capture_output=True, timeout=30)


@pytest.fixture
def terminals():
    made = []

    def make(*args, **kwargs):
        made.append(Terminal(*args, **kwargs))
        return made[-1]

    yield make
    for terminal in made:
        terminal.close()


def check_display_lines(lines, width):
    for line in lines:
        # The summary that ends a migration is a line of standard output.
        if not DISPLAY_LINE.search(line) or line.startswith("Migration complete:"):
            continue
        assert len(line) <= width - 1, (width, line)
        # A half-drawn bar is one left by an earlier, wider redraw.
        assert len(BAR_START.findall(line)) == len(WHOLE_BAR.findall(line)) <= 1, (width, line)


def watch(terminal, deadline, settled_after=0.0):
    """Checks the screen until the command ends; returns its last screen."""
    while time.monotonic() < deadline:
        lines = terminal.lines()
        if time.monotonic() >= settled_after:
            check_display_lines(lines, terminal.width)
        if terminal.ended(lines):
            return lines
        time.sleep(0.1)
    raise AssertionError("the migration did not end in time: %s" % terminal.lines())


def check_final_screen(lines, indices, width, family=True):
    """Each index's line, then its display's last line; `family`: the family's
    counts too, which a line drawn narrower than 80 columns drops."""
    assert "EXIT=0" in lines, lines
    check_display_lines(lines, width)
    done = 0
    for number, (index, size) in enumerate(zip(indices, SIZES), start=1):
        at = lines.index(migrating_line(size, index))
        closing = lines[at + 1]
        done += size
        parts = ["100%", "%d/%d" % (size, size), "index %d/3" % number]
        if family:
            parts.append("family %d/%d" % (done, TOTAL))
        for part in parts:
            assert part in closing, (width, closing)


@needs_tmux
@pytest.mark.parametrize("width", [60, 80, 120])
def test_the_display_fits_the_terminal(es2, es7, names, cwd, proxies, terminals, width):
    indices, command = slow_family(es2, names, proxies, delay=0.5)
    terminal = terminals(command, cwd, width)
    lines = watch(terminal, time.monotonic() + 120)
    check_final_screen(lines, indices, width)
    if width >= 120:
        assert any(WHOLE_BAR.search(line) for line in lines), lines
    assert progress_lines(cwd) == indices
    assert [es7.count(index) for index in indices] == list(SIZES)


@needs_tmux
def test_the_display_follows_a_resize(es2, es7, names, cwd, proxies, terminals):
    indices, command = slow_family(es2, names, proxies, delay=2.0)
    terminal = terminals(command, cwd, 120)
    deadline = time.monotonic() + 120
    while not any("index 1/3" in line for line in terminal.lines()):
        assert time.monotonic() < deadline, terminal.lines()
        time.sleep(0.1)
    for width in (60, 80, 50, 120):
        terminal.resize(width)
        time.sleep(SETTLE)
        lines = terminal.lines()
        assert not terminal.ended(lines), "the copy ended before every resize was seen: %s" % lines
        check_display_lines(lines, width)
    check_final_screen(watch(terminal, deadline), indices, 120, family=False)
    assert [es7.count(index) for index in indices] == list(SIZES)


# A shared test server is yellow whenever another test's index has a replica
# it cannot place; the run then says so once, before its log.
HEALTH_NOTE = re.compile(r"^Note: the (source|destination) \S+ has cluster health yellow ")


def log_lines(text):
    assert "\r" not in text and "\x1b" not in text, text
    lines = [line for line in text.splitlines() if not HEALTH_NOTE.match(line)]
    parsed = [LOG_LINE.match(line) for line in lines]
    return lines, parsed


@pytest.mark.parametrize("jobs", [1, 2])
def test_a_log_tells_each_index_and_when(es2, es7, names, cwd, proxies, tmp_path, jobs):
    indices, command = slow_family(es2, names, proxies, delay=0.3)
    log = tmp_path / "stderr.log"
    with open(log, "w") as stderr:
        result = subprocess.run(command + ["--jobs", str(jobs)], cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=stderr, text=True, timeout=300)
    text = log.read_text()
    assert result.returncode == 0, text
    lines, parsed = log_lines(text)
    stamped = [m.groups() for m in parsed if m]
    assert stamped, text
    assert [s[0] for s in stamped] == sorted(s[0] for s in stamped)  # in the order they happened
    if jobs == 1:
        assert len(stamped) == len(lines), text
        # Each index's closing line is its last; a line logged while its last
        # writes were still confirmed may say 100% before it.
        ends = [s for i, s in enumerate(stamped) if "100%" in s[2] and all(t[1] != s[1] for t in stamped[i + 1:])]
        assert [s[1] for s in ends] == indices, text
        done = 0
        for number, (end, size) in enumerate(zip(ends, SIZES), start=1):
            done += size
            for part in ("index %d/3" % number, "%d/%d" % (size, size), "docs/s", "family %d/%d" % (done, TOTAL)):
                assert part in end[2], end
    else:
        # Each copy's own line as it ends, then the family's, with the time.
        copied = [line for line in lines if line.startswith("Copied ")]
        assert sorted(line.split(":")[0] for line in copied) == sorted("Copied " + index for index in indices), text
        assert len(stamped) + len(copied) == len(lines), text
        assert {s[1] for s in stamped} == {names.data}, text
        for finished in range(1, 4):
            assert any("%d/3 done" % finished in s[2] for s in stamped), text
        assert stamped[-1][2].startswith("0 copying, 3/3 done 100%% %d/%d " % (TOTAL, TOTAL)), text
    assert sorted(progress_lines(cwd)) == indices

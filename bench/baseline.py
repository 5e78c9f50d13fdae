#!/usr/bin/env python3
"""The tool as built from an earlier commit, so that one run can hold the
current build against it in the same rounds, on the same data and load.

  baseline.py REF    build REF (once) and print where its tool is

The commit's tree is unpacked with `git archive` into
bench/work/baseline-<sha>/src and built with CMake into
bench/work/baseline-<sha>/build; the working tree and its build/ stay as they
are. A folder that already holds the built tool is reused.
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def commit_of(ref):
    out = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=12", "--verify", ref + "^{commit}"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("baseline %s is not a commit of this repository: %s" % (ref, out.stderr.strip()))
    return out.stdout.strip()


def unpack(sha, source):
    if os.path.isdir(source):
        shutil.rmtree(source)
    os.makedirs(source)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", sha], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
    archive.stdout.close()
    if archive.wait() != 0:
        raise RuntimeError("git archive %s failed" % sha)


def build(ref, work, log=print):
    """Returns {ref, sha, tool, mappings_dir} of the built baseline; raises RuntimeError when it cannot be built."""
    sha = commit_of(ref)
    folder = os.path.join(work, "baseline-" + sha)
    source, build_dir = os.path.join(folder, "src"), os.path.join(folder, "build")
    tool = os.path.join(build_dir, "morvane_tool")
    if not os.access(tool, os.X_OK):
        log("bench: building the baseline %s (%s) into %s" % (ref, sha, folder))
        if not os.path.isfile(os.path.join(source, "CMakeLists.txt")):
            unpack(sha, source)
        # Only the tool: the unit tests of an old commit are not needed to measure it.
        for command in (["cmake", "-S", source, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                        ["cmake", "--build", build_dir, "--target", "morvane_tool"]):
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError("building the baseline %s failed (%s):\n%s" %
                                   (sha, " ".join(command[:2]), (done.stdout + done.stderr)[-2000:]))
    return {"ref": ref, "sha": sha, "tool": tool, "mappings_dir": os.path.join(source, "index_mappings")}


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(build(sys.argv[1], os.path.join(HERE, "work")))

"""The packaged tool (Debian package and tar.gz archive) finds its mapping
files from its own location, whatever the working directory; the README's
--help blocks match the current build."""

import json
import os
import subprocess
import tarfile

import pytest

from conftest import ES2, ES7, ROOT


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

    result = subprocess.run([binary, "migrate", ES2, ES7, "-t", tags, "-a", unique + ".edge.morvaneannotations",
                             "-d", unique + ".edge.morvane"], cwd=work, capture_output=True, text=True, timeout=300)

    assert result.returncode == 0, result.stderr
    assert not (work / "index_mappings").exists()
    assert (work / "migration_progress.txt").read_text() == data + "\n"
    with open(os.path.join(ROOT, "index_mappings", "v3_data_mapping.json")) as f:
        shipped = json.load(f)
    mapping = es7.ok("GET", "/%s/_mapping" % data)[data]["mappings"]
    assert mapping["properties"]["numValue"] == shipped["properties"]["numValue"]
    assert sorted(es7.sources(data), key=json.dumps) == sorted([{"numValue": 1.5}, {}], key=json.dumps)


def test_readme_help_blocks_match_the_build():
    result = subprocess.run(["python3", os.path.join(ROOT, "scripts", "update_readme.py"), "--check"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr

"""Runs every command block of the README and of docs/ that is marked as runnable.

    check_doc_examples.py SOURCE_DIR HOST_DIR

A block is runnable when the line before its opening fence is `<!-- runnable -->`.
Each block runs in a scratch directory of its own that holds a copy of examples/,
with HOST_DIR (where `targeton` is) first on PATH and the registry presets in the
scratch directory. A command fails the block with any non-zero exit status,
unless its line ends with a comment `# exit N ...`, which is the status it
must end with instead.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE, HOST_DIR = sys.argv[1], sys.argv[2]
EXPECTED = re.compile(r"\s#\s*exit\s+(\d+)\b.*$")


def runnable_blocks(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks = []
    for i, line in enumerate(lines):
        if line.strip() != "<!-- runnable -->":
            continue
        if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
            blocks.append((i + 1, None))  # a marker without a block after it
            continue
        body = []
        for j in range(i + 2, len(lines)):
            if lines[j].startswith("```"):
                break
            body.append(lines[j])
        blocks.append((i + 2, body))
    return blocks


def commands(body):
    """The block's commands, a continued line joined to the next."""
    joined, current = [], ""
    for line in body:
        if line.endswith("\\"):
            current += line[:-1] + " "
            continue
        joined.append(current + line)
        current = ""
    return [c for c in joined if c.strip() and not c.lstrip().startswith("#")]


def script(body):
    out = ["set -e"]
    for command in commands(body):
        m = EXPECTED.search(command)
        if m:
            bare = command[:m.start()]
            out.append(f'{{ {bare}\n}} && status=0 || status=$?; [ "$status" = {m.group(1)} ] || '
                       f'{{ echo "exit status $status, not {m.group(1)}: "{sh_quoted(bare)} >&2; exit 1; }}')
        else:
            out.append(command)
    return "\n".join(out) + "\n"


def sh_quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


failures = 0
ran = 0
documents = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
for document in documents:
    shown = os.path.relpath(document, SOURCE)
    for line, body in runnable_blocks(document):
        if body is None:
            print(f"FAIL: {shown}:{line}: a runnable marker without a block after it")
            failures += 1
            continue
        with tempfile.TemporaryDirectory(prefix="doc-example-") as scratch:
            shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(scratch, "examples"))
            env = dict(os.environ, PATH=HOST_DIR + os.pathsep + os.environ.get("PATH", ""),
                       TARGETON_REGISTRY_DIR=os.path.join(scratch, "registry"), LC_ALL="C.UTF-8")
            p = subprocess.run(["sh", "-x", "-c", script(body)], cwd=scratch, env=env, capture_output=True,
                               text=True, timeout=600, stdin=subprocess.DEVNULL)
            ran += 1
            if p.returncode != 0:
                failures += 1
                print(f"FAIL: {shown}:{line}: exit status {p.returncode}\n{p.stderr[-3000:]}")
            else:
                print(f"ok: {shown}:{line}: {len(commands(body))} commands")
if ran == 0:
    print("FAIL: no runnable block found")
    failures += 1
sys.exit(1 if failures else 0)

#!/usr/bin/python3
"""Validates targeton JSON reports against docs/report.schema.json.

    validate_report.py SCHEMA REPORT...
    validate_report.py SCHEMA --lines LOG...

Each REPORT is a file holding one report; each LOG a JSON Lines file that
--json-lines wrote, every line of which is checked against the schema's
definition of a line (whole lines only: each ends in a newline, none is
empty). Checks the schema itself first (draft 2020-12), then each report or
line against it with python3-jsonschema, then what a schema cannot say: the
totals add up over the files, and each file has an entry per channel.
Prints one line per problem, naming the report, and exits 1 if there was
any; 0 otherwise. Run it with Debian's /usr/bin/python3 (python3-jsonschema).
"""
import json
import sys

import jsonschema


def consistency(report):
    """Problems with the totals, which must agree with the files."""
    files = report["files"]
    totals = report["totals"]
    done = [f for f in files if f.get("error") is None and not f.get("skipped")]
    skipped = [f for f in files if f.get("skipped")]
    problems = []

    def expect(name, value):
        if totals[name] != value:
            problems.append(f"totals.{name} is {totals[name]}, the files give {value}")

    expect("files", len(files))
    expect("succeeded", len(done))
    expect("skipped", len(skipped))
    expect("failed", len(files) - len(done) - len(skipped))
    expect("frames", sum(f["input"]["frames"] for f in done))
    expect("clipped", sum(c["clipped"] for f in done for c in f["channels"]))
    expect("nonFiniteOutput", sum(c["nonFiniteOutput"] for f in done for c in f["channels"]))
    expect("warnings", sum(len(f["warnings"]) for f in done))
    return problems + per_file(done)


def per_file(done):
    """Problems with the entries of files that were processed."""
    problems = []
    for f in done:
        if len(f["channels"]) != f["input"]["channels"]:
            problems.append(f"{f['input']['path']}: {len(f['channels'])} channel entries for "
                            f"{f['input']['channels']} channels")
        names = [c["channel"] for c in f["channels"]]
        if len(names) <= 2 and names not in (["mono"], ["left", "right"]):
            problems.append(f"{f['input']['path']}: channels named {names}")
        if len(set(names)) != len(names):
            problems.append(f"{f['input']['path']}: a channel name given twice in {names}")
        # Each channel's name is in the layout's, once, in its order.
        layout = f.get("layout", {}).get("name", "")
        listed = layout[layout.rfind(" (") + 2:layout.rfind(")")].split() if " (" in layout else []
        if listed != names:
            problems.append(f"{f['input']['path']}: channels {names}, where the layout {layout!r} names {listed}")
    return problems


def line_problems(validator, path):
    """Problems with a JSON Lines file, a line each."""
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        return [f"{path}: its last line is not whole (no newline at its end)"]
    problems = []
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        try:
            line = json.loads(raw.decode("utf-8"))
        except ValueError as e:
            problems.append(f"{path}:{number}: not a JSON object: {e}")
            continue
        errors = sorted(validator.iter_errors(line), key=lambda e: list(e.absolute_path))
        for e in errors:
            where = "/".join(str(p) for p in e.absolute_path) or "(the line)"
            problems.append(f"{path}:{number}: {where}: {e.message}")
        if not errors and line.get("error") is None and not line.get("skipped"):
            problems += [f"{path}:{number}: {p}" for p in per_file([line])]
    return problems


def main(argv):
    lines = len(argv) > 1 and argv[1] == "--lines"
    if lines:
        argv = argv[:1] + argv[2:]
    if len(argv) < 2:
        print("usage: validate_report.py SCHEMA [--lines] REPORT...", file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    if lines:
        # The definition of a line, its references resolved in the schema.
        line_schema = {"$schema": schema["$schema"], "$defs": schema["$defs"], "$ref": "#/$defs/line"}
        validator = validator_class(line_schema)
        bad = 0
        for path in argv[1:]:
            problems = line_problems(validator, path)
            for p in problems:
                print(p)
            bad += bool(problems)
        print(f"{len(argv) - 1 - bad} of {len(argv) - 1} JSON Lines files valid")
        return 1 if bad else 0
    validator = validator_class(schema)
    bad = 0
    for path in argv[1:]:
        try:
            with open(path, "rb") as f:
                report = json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError) as e:
            print(f"{path}: not a JSON document: {e}")
            bad += 1
            continue
        errors = sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path))
        for e in errors:
            where = "/".join(str(p) for p in e.absolute_path) or "(the document)"
            print(f"{path}: {where}: {e.message}")
        problems = [] if errors else consistency(report)
        for p in problems:
            print(f"{path}: {p}")
        bad += bool(errors or problems)
    print(f"{len(argv) - 1 - bad} of {len(argv) - 1} reports valid")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Validates targeton JSON reports against docs/report.schema.json.

    validate_report.py SCHEMA REPORT...

Each REPORT is a file holding one report. Checks the schema itself first
(draft 2020-12), then each report against it with python3-jsonschema, then
what a schema cannot say: the totals add up over the files. Prints one line
per problem, naming the report, and exits 1 if there was any; 0 otherwise.
Run it with Debian's /usr/bin/python3 (python3-jsonschema).
"""
import json
import sys

import jsonschema


def consistency(report):
    """Problems with the totals, which must agree with the files."""
    files = report["files"]
    totals = report["totals"]
    done = [f for f in files if f.get("error") is None]
    problems = []

    def expect(name, value):
        if totals[name] != value:
            problems.append(f"totals.{name} is {totals[name]}, the files give {value}")

    expect("files", len(files))
    expect("succeeded", len(done))
    expect("failed", len(files) - len(done))
    expect("frames", sum(f["input"]["frames"] for f in done))
    expect("clipped", sum(c["clipped"] for f in done for c in f["channels"]))
    expect("nonFiniteOutput", sum(c["nonFiniteOutput"] for f in done for c in f["channels"]))
    expect("warnings", sum(len(f["warnings"]) for f in done))
    for f in done:
        if len(f["channels"]) != f["input"]["channels"]:
            problems.append(f"{f['input']['path']}: {len(f['channels'])} channel entries for "
                            f"{f['input']['channels']} channels")
        names = [c["channel"] for c in f["channels"]]
        if names not in (["mono"], ["left", "right"]):
            problems.append(f"{f['input']['path']}: channels named {names}")
    return problems


def main(argv):
    if len(argv) < 2:
        print("usage: validate_report.py SCHEMA REPORT...", file=sys.stderr)
        return 2
    with open(argv[0], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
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

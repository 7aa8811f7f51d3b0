"""The manual page and the shell completions against the host's own --help.

    check_manual.py HOST DOCS_DIR

For every command (and subcommand) the host's --help lists, every option it
lists there must be described in that command's part of the manual page
(targeton.1) and offered by each shell's completion after "-": bash through
bash-completion's loader and the generated function, zsh and fish through
their own completion systems where they are installed. A few values (the
containers of -t, the sample formats of --format) are completed too. The page
must also format without a warning from groff.
"""
import os
import re
import shutil
import subprocess
import sys

HOST, DOCS = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def help_text(path):
    return subprocess.run([HOST, *path, "--help"], check=True, capture_output=True, text=True).stdout


def commands(path=()):
    """Every command path below `path`, `path` first, from the --help texts."""
    found = [path]
    text = help_text(path)
    section = re.search(r"^Subcommands:\n((?:  \S.*\n?)+)", text, re.M)
    if section:
        for line in section.group(1).splitlines():
            found += commands(path + (line.split()[0],))
    return found


def options(path):
    names = []
    for line in help_text(path).splitlines():
        if line.startswith("  -"):
            names += line.split()[0].split(",")
    return names


def man_sections():
    """The manual's command sections by command path, as plain text."""
    with open(os.path.join(DOCS, "targeton.1"), encoding="utf-8") as f:
        roff = f.read()
    sections = {}
    for part in roff.split("\n.SS ")[1:]:
        heading, _, body = part.partition("\n")
        plain = lambda s: re.sub(r"\\f[BIRP]", "", s).replace("\\-", "-")
        words = plain(heading).strip('"').split()[1:]
        path = tuple(w for w in words if re.fullmatch(r"[a-z][a-z-]*", w))
        sections[path] = plain(body.split("\n.SH ")[0])
    return sections


# What each shell offers at the end of each line, one set per line. Each shell
# runs once for all the lines (a shell per line made this test the slowest of
# the run); its answers are told apart by a line of its own after each.
END = "<end of offers>"


def answers(out, count):
    parts = out.split(END + "\n")
    if len(parts) != count + 1 or parts[-1]:
        raise RuntimeError(f"{count} lines asked, {len(parts) - 1} answers: {out[-2000:]}")
    return parts[:-1]


def bash(lines):
    script = (
        '. "$1"; . "$2"; shift 2; for COMP_LINE; do COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<"$COMP_LINE"; '
        '[[ $COMP_LINE == *" " ]] && COMP_WORDS+=(""); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); '
        '_targeton; printf "%s\\n" "${COMPREPLY[@]}" "' + END + '"; done'
    )
    out = subprocess.run(["bash", "-c", script, "bash", BASH_COMPLETION, os.path.join(DOCS, "targeton.bash"), *lines],
                         check=True, capture_output=True, text=True).stdout
    return [set(part.split()) for part in answers(out, len(lines))]


def zsh(lines):
    out = subprocess.run(["zsh", "-f", os.path.join(HERE, "zsh_complete.zsh"), os.path.join(DOCS, "_targeton"), *lines],
                         check=True, capture_output=True, text=True, timeout=120).stdout
    return [set(part.split()) for part in answers(out + END + "\n", len(lines))]  # END between lines, not after


def fish(lines):
    script = "source $argv[1]; for line in $argv[3..-1]; complete -C $line; echo $argv[2]; end"
    out = subprocess.run(["fish", "--no-config", "-c", script, os.path.join(DOCS, "targeton.fish"), END, *lines],
                         check=True, capture_output=True, text=True).stdout
    return [{entry.split("\t")[0] for entry in part.splitlines()} for part in answers(out, len(lines))]


shells = {"bash": bash}
if not os.path.exists(BASH_COMPLETION):
    fail("bash-completion is not installed (" + BASH_COMPLETION + "): scripts/setup.sh test installs it")
    shells = {}
for name, complete in (("zsh", zsh), ("fish", fish)):
    if shutil.which(name):
        shells[name] = complete
    else:
        print(name + " is not installed: its completion is not checked")

sections = man_sections()
all_commands = commands()
# Per command: its options after "-", and its name after its parent's words.
option_lines = {path: " ".join(("targeton",) + path) + " -" for path in all_commands}
parent_lines = {path: " ".join(("targeton",) + path[:-1]) + " " for path in all_commands if path}
# Values of options, after a word of other options and their values.
values = [
    ("targeton process in.wav out.x -t f", {"flac"}),
    ("targeton process -q --type w", {"w64", "wav"}),
    ("targeton process -o out -l 90 --format p", {"pcm16", "pcm24"}),
    ("targeton preset convert --ini p.ini --section S --to-r", {"--to-registry"}),
]
asked = sorted(set(option_lines.values()) | set(parent_lines.values()) | {line for line, _ in values})
offers = {shell: dict(zip(asked, complete(asked))) for shell, complete in shells.items()}

for path in all_commands:
    shown = " ".join(("targeton",) + path)
    names = options(path)
    if not names:
        fail(shown + ": --help lists no options")
    section = sections.get(path)
    if section is None:
        fail(shown + ": the manual has no section for it")
    else:
        for name in names:
            if not re.search(r"(^|[ ,])" + re.escape(name) + r"([ ,\n]|$)", section, re.M):
                fail(shown + ": " + name + " is not in the manual's section")
    for shell in shells:
        offered = offers[shell][option_lines[path]]
        missing = [n for n in names if n not in offered]
        if missing:
            fail(shell + ": " + shown + " - does not offer " + " ".join(missing))
    if path:
        parent = parent_lines[path]
        for shell in shells:
            if path[-1] not in offers[shell][parent]:
                fail(shell + ": '" + parent + "' does not offer " + path[-1])

for line, expected in values:
    for shell in shells:
        offered = offers[shell][line]
        if offered != expected:
            fail(shell + ": '" + line + "' offers " + str(sorted(offered)) + ", not " + str(sorted(expected)))

# fish prints a value's description beside it: a short one of its own, never
# the option's whole description again beside every value.
if "fish" in shells:
    script = "source $argv[1]; complete -C 'targeton process --format '"
    out = subprocess.run(["fish", "--no-config", "-c", script, os.path.join(DOCS, "targeton.fish")],
                         check=True, capture_output=True, text=True).stdout
    for entry in out.splitlines():
        value, _, description = entry.partition("\t")
        if len(description) > 20:
            fail("fish: the value " + value + " of --format is described as '" + description + "'")

# --help names the program as a user types it, and lists each option without
# the parser's own notes on which options need or exclude others.
for path in all_commands:
    text = help_text(path)
    if not re.search(r"^Usage: targeton[ \n]", text, re.M):
        fail(" ".join(("targeton",) + path) + " --help: no 'Usage: targeton' line")
    for word in ("Needs:", "Excludes:"):
        if word in text:
            fail(" ".join(("targeton",) + path) + " --help shows " + word)

if shutil.which("groff"):
    warnings = subprocess.run(["groff", "-man", "-ww", "-z", os.path.join(DOCS, "targeton.1")],
                              capture_output=True, text=True).stderr
    if warnings.strip():
        fail("groff warns about the manual page: " + warnings.strip())

checked = len(all_commands)
print(f"{checked} commands checked in the manual and in {', '.join(shells) or 'no shell'}")
sys.exit(1 if failures else 0)

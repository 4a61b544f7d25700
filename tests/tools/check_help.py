#!/usr/bin/python3
"""Checks the --help of every program and script.

  check_help.py SOURCE_DIR NAME=PROGRAM=SOURCE...

For each program: `PROGRAM --help` exits 0 and prints its usage on standard
output; the text names every option the program's own parser takes (the
options its SOURCE registers or compares with: CLI11's add_option/add_flag,
a hand-written parser's "--name" literals, a script's case arms, argparse's
add_argument); and nothing of the parsing library shows (CLI11's TEXT, UINT,
FLOAT:FLOAT in [0.1 - 3600], :{a,b}). wlacfg's commands are asked too
(`wlacfg ADAPTER COMMAND --help`). Every program of scripts/lib.sh's
ORVANWL_PROGRAMS, and every program in scripts/, must be among those checked.
"""
import os
import re
import subprocess
import sys

# What CLI11 writes of an option's type and validators when the program names
# neither: type names, ranges, sets.
ARTEFACTS = [
    (re.compile(r"\b(TEXT|UINT|INT|FLOAT|NUMBER|BOOLEAN|ENUM)\b"), "a CLI11 type name"),
    (re.compile(r"\w+:\w+ in \["), "a CLI11 validator's type"),
    (re.compile(r"in \[[-\d.e+]+ - [-\d.e+]+\]"), "a CLI11 range"),
    (re.compile(r":\{[^}]*\}"), "a CLI11 set"),
]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def options_of(source_path):
    """The options a program's parser takes, from its source."""
    text = read(source_path)
    found = set()
    if source_path.endswith((".cpp", ".h")):
        # add_option("--x" / add_flag("--x", arg == "--x", option == "-o": whole literals.
        found.update(re.findall(r'"(--?[A-Za-z][\w-]*)"', text))
    elif text.startswith("#!/usr/bin/python3") or text.startswith("#!/usr/bin/env python3"):
        found.update(re.findall(r'add_argument\(\s*"(--?[A-Za-z][\w-]*)"', text))
    else:
        # The arms of the option loop's case: "  --peer)", "  -h | --help)".
        for arm in re.findall(r"^\s*(-[\w| -]*)\)", text, re.M):
            found.update(w for w in re.findall(r"--?[A-Za-z][\w-]*", arm))
    return found


def run_help(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr


def check(name, program, source_path):
    problems = []
    code, out, err = run_help([program, "--help"])
    if code != 0:
        return [f"{name} --help: exit status {code} (want 0): {err.strip()[:200]}"]
    if not out.strip():
        return [f"{name} --help: prints nothing on standard output"]
    texts = [("--help", out)]
    if name == "wlacfg":
        for command in re.findall(r'command\(\s*app,\s*"([\w-]+)"', read(source_path)):
            words = [program, command, "--help"] if command == "list" else \
                    [program, "sta1", command, "--help"]
            code, sub_out, err = run_help(words)
            if code != 0:
                problems.append(f"{' '.join([name] + words[1:])}: exit status {code}: {err.strip()[:200]}")
            texts.append((" ".join(words[1:]), sub_out))
    for what, text in texts:
        for pattern, artefact in ARTEFACTS:
            for match in pattern.finditer(text):
                line = text[:match.start()].count("\n") + 1
                problems.append(f"{name} {what}: line {line} shows {artefact}: "
                                f"'{text.splitlines()[line - 1].strip()}'")
    shown = "\n".join(t for _, t in texts)
    # -h and --help need no line of their own in the text they show.
    for option in sorted(options_of(source_path) - {"-h", "--help"}):
        if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", shown):
            problems.append(f"{name} --help: does not name the option {option}, which "
                            f"{os.path.basename(source_path)} takes")
    return problems


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    source_dir = argv[1]
    checked = {}
    for item in argv[2:]:
        name, program, source_path = item.split("=", 2)
        checked[name] = (program, source_path)
    problems = []
    programs = re.search(r"^ORVANWL_PROGRAMS=\(([^)]*)\)", read(os.path.join(source_dir, "scripts/lib.sh")), re.M)
    for name in programs.group(1).split() if programs else []:
        if name not in checked:
            problems.append(f"{name} (ORVANWL_PROGRAMS in scripts/lib.sh) is not checked here: "
                            f"add it to tests/tools/CMakeLists.txt's help test")
    scripts = os.path.join(source_dir, "scripts")
    for name in sorted(os.listdir(scripts)):
        if os.access(os.path.join(scripts, name), os.X_OK) and f"scripts/{name}" not in checked:
            problems.append(f"scripts/{name} is not checked here: add it to "
                            f"tests/tools/CMakeLists.txt's help test")
    for name, (program, source_path) in checked.items():
        problems += check(name, program, source_path)
    for p in problems:
        print(p, file=sys.stderr)
    print(f"checked the --help of {len(checked)} programs: "
          f"{'all right' if not problems else f'{len(problems)} problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

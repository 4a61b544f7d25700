#!/usr/bin/python3
"""Runs every command of README.md as a newcomer types it, on a built tree.

  check_readme_commands.py SOURCE_DIR BUILD_DIR

The commands are the lines of README.md's indented code blocks (quoted
outputs, between "<!-- output:" and "<!-- end output -->", are no commands).
They run one after the other with bash, in a scratch folder that holds the
source tree's examples/, scripts/ and tools/ and, as build/default, the build
tree given, with HOME a scratch folder of its own (so that ~/.local is
there), and each must exit 0 within a minute. A command that runs longer, or
builds and tests the whole tree, is not run: the table below names the test
that checks it, and that test must exist in the build's CTest list. A
command given with sudo runs only as root (it is skipped, with the reason,
otherwise). Exit status 0 when every command worked, 1 otherwise, 77 when
the build has no programs to run.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Commands not run here, each with the CTest test that checks what it does.
CHECKED_ELSEWHERE = [
    # None: no test but CI itself, which runs scripts/test (.ci/run).
    (r"^scripts/test\b", "what CI runs (.ci/run): this CTest run is one of its presets'", None),
    (r"^cmake --preset default && cmake --build --preset default && ctest --preset default$",
     "the tree this test runs on was configured and built so, and this is its CTest run", None),
    (r"^scripts/run --quiet --realtime --duration forever --control ctl\.sock &$",
     "runs until stopped; wlacfg's tests run a network with a control socket", "wlacfg_commands"),
    (r"^build/default/tools/wlacfg/wlacfg --socket ctl\.sock ",
     "needs the network above; wlacfg's tests run every command against one", "wlacfg_commands"),
    (r"^kill %1$", "ends the network above; a SIGTERM's end of a run is tested",
     "orvanwl_sim_interrupted_by_sigTERM"),
    (r"^sudo scripts/run --live --scenario examples/live\.json --duration forever$",
     "runs until stopped; the live tests run examples/live.json live, as root",
     "LiveRelay.PingArpIpv6AndTheMulticastList"),
]
TIMEOUT = 60


def commands_of(readme):
    """(line number, command) of each line of the README's indented code blocks."""
    out = []
    in_output = False
    previous_blank = True
    in_block = False
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        if line.startswith("<!-- output:"):
            in_output = True
        if in_output:
            if line.startswith("<!-- end output -->"):
                in_output = False
            previous_blank = False
            in_block = False
            continue
        if line.startswith("    ") and (in_block or previous_blank):
            in_block = True
            command = re.sub(r"\s+#.*$", "", line.strip())
            if command:
                out.append((number, command))
        elif line.strip():
            in_block = False
        previous_blank = not line.strip()
    return out


def ctest_names(build):
    done = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True, text=True)
    return set(re.findall(r"Test +#\d+: (\S+)", done.stdout))


def scratch(source, build):
    folder = tempfile.mkdtemp(prefix="orvanwl-readme-")
    for name in ("examples", "scripts", "tools"):
        os.symlink(os.path.join(source, name), os.path.join(folder, name))
    os.makedirs(os.path.join(folder, "build"))
    os.symlink(os.path.abspath(build), os.path.join(folder, "build", "default"))
    os.makedirs(os.path.join(folder, "home"))
    return folder


def programs(source):
    with open(os.path.join(source, "scripts", "lib.sh"), encoding="utf-8") as f:
        m = re.search(r"^ORVANWL_PROGRAMS=\(([^)]*)\)", f.read(), re.M)
    return m.group(1).split() if m else []


def installed_problems(home, source):
    """What `cmake --install --prefix ~/.local` must have put in place."""
    prefix = os.path.join(home, ".local")
    problems = []
    for name in programs(source):
        path = os.path.join(prefix, "bin", name)
        if not os.access(path, os.X_OK):
            problems.append(f"the install put no program {path}")
    for name in ("orvanwl-sim", "wlacfg"):
        path = os.path.join(prefix, "share", "bash-completion", "completions", name)
        if not os.path.isfile(path):
            problems.append(f"the install put no bash completion {path}")
    return problems


def main(argv):
    if len(argv) != 3:
        print("usage: check_readme_commands.py SOURCE_DIR BUILD_DIR", file=sys.stderr)
        return 2
    source, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    if not os.path.isfile(os.path.join(build, "tools", "orvanwl-sim", "orvanwl-sim")):
        print(f"skipped: {build} has no orvanwl-sim (a build without the tools)")
        return 77
    known = ctest_names(build)
    folder = scratch(source, build)
    home = os.path.join(folder, "home")
    env = dict(os.environ, HOME=home)
    env.pop("ORVANWL_BUILD_DIR", None)
    env.pop("ORVANWL_CONTROL", None)
    root = os.geteuid() == 0
    failures = []
    ran = 0
    try:
        for number, command in commands_of(os.path.join(source, "README.md")):
            where = f"README.md:{number}: `{command}`"
            elsewhere = next((e for e in CHECKED_ELSEWHERE if re.search(e[0], command)), None)
            if elsewhere:
                _, why, test = elsewhere
                if test is not None and test not in known:
                    failures.append(f"{where}: is to be checked by the test {test}, which this build "
                                    f"does not have")
                else:
                    print(f"{where}: not run here ({why})" + (f": checked by {test}" if test else ""))
                continue
            run = command
            if command.startswith("sudo "):
                if not root:
                    print(f"{where}: skipped: needs root (and the capabilities it gives)")
                    continue
                run = command[len("sudo "):]
            try:
                done = subprocess.run(["bash", "-c", run], cwd=folder, env=env, timeout=TIMEOUT,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT)
            except subprocess.TimeoutExpired:
                failures.append(f"{where}: ran past {TIMEOUT} s: give it a short --duration in the "
                                f"README, or name the test that checks it in {os.path.basename(__file__)}")
                continue
            ran += 1
            if done.returncode != 0:
                tail = done.stdout.decode(errors="replace").strip().splitlines()[-5:]
                failures.append(f"{where}: exit status {done.returncode}:\n      " + "\n      ".join(tail))
                continue
            print(f"{where}: ran, exit 0")
            if command.startswith("cmake --install"):
                failures += [f"{where}: {p}" for p in installed_problems(home, source)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print(f, file=sys.stderr)
    print(f"README commands: {ran} run, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

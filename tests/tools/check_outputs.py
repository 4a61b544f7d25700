#!/usr/bin/env python3
"""What orvanwl-sim does with its outputs (--json, --pcap, standard output)
when they are used as a hostile or careless user uses them.

    check_outputs.py GROUP PROGRAM MKFIRMWARE SCENARIO WORKDIR

GROUP is one of:
  refused  an output that is an input or another output (compared as files,
           after links) is refused before anything runs, exit 2; names that
           only look alike, devices and words that share a file are not
  whole    a file output is written whole or not at all: its old contents
           stay while the run goes, four runs writing one name leave one
           whole run's files, permissions and links are kept, a second
           signal leaves the old files and no temporary one
  pipe     a reader that goes away (a closed pipe) is a write that fails:
           exit 3, the message, the JSON still written; --json - is
           standard output
"""
import json
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys

group, program, mkfirmware, scenario, workdir = sys.argv[1:]
failures = []


def check(what, ok, detail=""):
    detail = str(detail)
    if len(detail) > 600:
        detail = "..." + detail[-600:]
    print(("ok    " if ok else "FAIL  ") + what + ("" if ok else f": {detail}"))
    if not ok:
        failures.append(what)


def fresh(name):
    path = os.path.join(workdir, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def whole_pcap(data):
    """Whether `data` is a pcap file of whole records (and how many)."""
    if len(data) < 24 or struct.unpack_from("<I", data, 0)[0] != 0xA1B2C3D4:
        return False, 0
    at, records = 24, 0
    while at < len(data):
        if at + 16 > len(data):
            return False, records
        caplen = struct.unpack_from("<I", data, at + 8)[0]
        at += 16 + caplen
        records += 1
    return at == len(data), records


def leftovers(directory):
    """Temporary files a run left beside its outputs."""
    return [n for n in os.listdir(directory) if n.startswith(".")]


def run(arguments, cwd, **kwargs):
    return subprocess.run([program] + arguments, cwd=cwd, capture_output=True, text=True,
                          **kwargs)


def start(arguments, cwd, **kwargs):
    """A paced run, once it is under way (the first adapter is up)."""
    process = subprocess.Popen([program, "--realtime", "--duration", "60s"] + arguments, cwd=cwd,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    for line in process.stdout:
        if "adapter up" in line:
            break
    return process


def refused():
    here = fresh("refused")
    shutil.copy(scenario, os.path.join(here, "s.json"))
    os.symlink("s.json", os.path.join(here, "link.json"))
    os.link(os.path.join(here, "s.json"), os.path.join(here, "hard.json"))
    os.makedirs(os.path.join(here, "sub"))
    subprocess.run([mkfirmware, "--revision", "0x0103", "-o", os.path.join(here, "fw.bin")],
                   check=True, capture_output=True)
    doc = json.load(open(scenario))
    doc["adapters"][1]["card"] = {"firmware": "fw.bin"}
    write(os.path.join(here, "fw.json"), json.dumps(doc))
    original = read(os.path.join(here, "s.json"))
    image = read(os.path.join(here, "fw.bin"))
    same_pipe = {"stderr": subprocess.STDOUT}
    cases = [
        ("the summary over the scenario", ["--json", "s.json"], {},
         "--json s.json is the same file as the scenario file s.json: name another file"),
        ("the summary over a link to the scenario", ["--json", "link.json"], {},
         "--json link.json is the same file as the scenario file s.json"),
        ("the summary over a hard link to the scenario", ["--json", "hard.json"], {},
         "--json hard.json is the same file as the scenario file s.json"),
        ("the summary over the scenario by another path", ["--json", "sub/../s.json"], {},
         "--json sub/../s.json is the same file as the scenario file s.json"),
        ("the capture over the firmware image",
         ["--scenario", "fw.json", "--pcap", "./fw.bin"], {},
         "--pcap ./fw.bin is the same file as the image file ./fw.bin the scenario reads "
         "(the firmware of sta1)"),
        ("the summary and the capture into one new file", ["--pcap", "X", "--json", "./X"], {},
         "--json ./X is the same file as the capture (--pcap X)"),
        ("the report over the scenario", ["--report", "s.json"], {},
         "--report s.json is the same file as the scenario file s.json: name another file"),
        ("the report and the summary into one new file", ["--json", "Y", "--report", "./Y"], {},
         "--report ./Y is the same file as the summary (--json Y)"),
        ("the summary into the capture stream", ["--pcap", "-", "--json", "/dev/stdout"], {},
         "--json /dev/stdout is the same file as standard output, which carries the capture"),
        ("two streams on standard output", ["--pcap", "-", "--json", "-"], {},
         "--json - is the same file as standard output, which carries the capture (--pcap -): "
         "give --json a file name"),
        ("the words into the capture stream", ["--pcap", "-"], same_pipe,
         "standard error is the same file as standard output, which carries the capture"),
        ("the summary over the words", ["--json", "words.txt"],
         {"stdout": open(os.path.join(here, "words.txt"), "w")},
         "--json words.txt is the same file as standard output, which carries the run's words"),
        ("the control socket over the summary",
         ["--json", "ctl", "--control", "ctl"], {},
         "--control ctl is the same file as the summary (--json ctl)"),
    ]
    for what, arguments, streams, message in cases:
        if "--scenario" not in arguments:
            arguments = ["--scenario", "s.json"] + arguments
        result = subprocess.run([program] + arguments, cwd=here, text=True,
                                stdout=streams.get("stdout", subprocess.PIPE),
                                stderr=streams.get("stderr", subprocess.PIPE))
        said = (result.stdout or "") + (result.stderr or "")
        if "stdout" in streams:
            said += open(os.path.join(here, "words.txt")).read()
        check(what + ": exit 2", result.returncode == 2, f"exit {result.returncode}: {said}")
        check(what + ": says why", message in said and "nothing ran" in said, said)
        check(what + ": nothing ran", "initializing" not in said, said)
    # Names that cannot be written are found before the run as well.
    for name, reason in [("", "No such file or directory"), ("sub", "Is a directory"),
                         ("sub/", "Is a directory"), ("missing/", "No such file or directory"),
                         ("missing/j.json", "No such file or directory")]:
        result = run(["--scenario", "s.json", "--json", name], here)
        check(f"--json '{name}' is refused before the run",
              result.returncode == 2 and f"--json: cannot write {name}: {reason}" in result.stderr
              and "initializing" not in result.stdout, f"exit {result.returncode}: {result.stderr}")
    check("the scenario is as it was", read(os.path.join(here, "s.json")) == original)
    check("the image is as it was", read(os.path.join(here, "fw.bin")) == image)
    check("no file X was made", not os.path.exists(os.path.join(here, "X")))
    # What only looks alike, or takes any number of writers, is no conflict.
    for what, arguments, streams in [
        ("a summary and a capture of their own", ["--json", "s.out.json", "--pcap", "s.pcap"], {}),
        ("devices", ["--json", "/dev/null", "--pcap", "/dev/null"],
         {"stdout": subprocess.DEVNULL}),
        ("the words on standard output and error alike", ["--json", "j.json"], same_pipe),
    ]:
        result = subprocess.run([program, "--quiet", "--scenario", "s.json"] + arguments,
                                cwd=here, text=True, stdout=streams.get("stdout", subprocess.PIPE),
                                stderr=streams.get("stderr", subprocess.PIPE))
        check(what + ": runs", result.returncode == 0, f"exit {result.returncode}: {result.stderr}")


def whole():
    here = fresh("whole")
    # While a run goes, the files it will replace are as they were.
    write(os.path.join(here, "j.json"), "old summary")
    write(os.path.join(here, "c.pcap"), "old capture")
    os.chmod(os.path.join(here, "j.json"), 0o640)
    process = start(["--scenario", scenario, "--json", "j.json", "--pcap", "c.pcap"], here)
    check("the summary is as it was while the run goes",
          read(os.path.join(here, "j.json")) == b"old summary")
    check("the capture is as it was while the run goes",
          read(os.path.join(here, "c.pcap")) == b"old capture")
    process.send_signal(signal.SIGINT)
    process.communicate()
    check("an interrupted run exits 130", process.returncode == 130, str(process.returncode))
    summary = json.loads(read(os.path.join(here, "j.json")))
    check("then the summary is the run's", summary["interrupted"] == "SIGINT")
    ok, records = whole_pcap(read(os.path.join(here, "c.pcap")))
    check("and the capture whole", ok and records == summary["capture"]["frames"],
          f"{records} records, {summary['capture']['frames']} frames")
    mode = stat.S_IMODE(os.stat(os.path.join(here, "j.json")).st_mode)
    check("the summary keeps its permissions", mode == 0o640, oct(mode))
    check("no temporary file is left", leftovers(here) == [], leftovers(here))

    # A link is followed: the file it leads to is written, the link stays.
    os.makedirs(os.path.join(here, "real"))
    os.symlink("real/summary.json", os.path.join(here, "link.json"))
    result = run(["--quiet", "--scenario", scenario, "--json", "link.json"], here)
    check("a run through a link passes", result.returncode == 0, result.stderr)
    check("the link is still a link", os.path.islink(os.path.join(here, "link.json")))
    check("the file it leads to is the summary",
          json.loads(read(os.path.join(here, "real", "summary.json")))["passed"] is True)

    # Four runs writing the same names: the files are one run's, whole.
    same = fresh("whole/four")
    runs = [subprocess.Popen([program, "--quiet", "--scenario", scenario, "--seed", str(seed),
                              "--duration", "3s", "--json", "j.json", "--pcap", "c.pcap"],
                             cwd=same, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            for seed in (1, 2, 3, 4)]
    codes = [r.wait() for r in runs]
    check("four runs at once pass", codes == [0, 0, 0, 0], str(codes))
    try:
        summary = json.loads(read(os.path.join(same, "j.json")))
        check("their summary is one run's", summary["seed"] in (1, 2, 3, 4), summary["seed"])
    except ValueError as error:
        check("their summary is one run's", False, str(error))
    ok, records = whole_pcap(read(os.path.join(same, "c.pcap")))
    check("their capture is whole", ok, f"{records} records")
    check("no temporary file is left by four", leftovers(same) == [], leftovers(same))

    # A capture that cannot be written whole (files limited to 8 KiB, as a
    # full disk would have it) stops the run and is not put in place: the
    # old file stays; the summary, which fits, is written and says why.
    full = fresh("whole/full")
    write(os.path.join(full, "c.pcap"), "old capture")

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    result = subprocess.run([program, "--quiet", "--scenario", scenario, "--duration", "20s",
                             "--pcap", "c.pcap", "--json", "j.json"], cwd=full,
                            capture_output=True, text=True, preexec_fn=small_files)
    check("a capture too large for the disk: exit 3", result.returncode == 3,
          f"exit {result.returncode}: {result.stdout}{result.stderr}")
    check("the capture error is said, and that the file was left",
          "capture: cannot write c.pcap: File too large" in result.stdout and
          "c.pcap is left as it was" in result.stdout, result.stdout)
    check("the old capture stays", read(os.path.join(full, "c.pcap")) == b"old capture")
    try:
        summary = json.loads(read(os.path.join(full, "j.json")))
        check("the summary says why the run stopped",
              "the capture cannot be written to c.pcap: File too large" in
              (summary["aborted"] or "") and summary["worldSeconds"] < 20, summary["aborted"])
    except (OSError, ValueError) as error:
        check("the summary says why the run stopped", False, str(error))
    check("no temporary file is left by the failed capture", leftovers(full) == [],
          leftovers(full))

    # A second signal ends the run at once: no file is half written, none
    # emptied, no temporary file left.
    quick = fresh("whole/quick")
    write(os.path.join(quick, "j.json"), "old summary")
    process = start(["--scenario", scenario, "--json", "j.json", "--pcap", "c.pcap"], quick)
    process.send_signal(signal.SIGINT)
    process.send_signal(signal.SIGTERM)
    process.communicate()
    check("a second signal ends the run by that signal", process.returncode == -signal.SIGTERM,
          str(process.returncode))
    check("the summary is as it was", read(os.path.join(quick, "j.json")) == b"old summary")
    check("no capture was made", not os.path.exists(os.path.join(quick, "c.pcap")))
    check("no temporary file is left after the quick stop", leftovers(quick) == [],
          leftovers(quick))


def pipe():
    here = fresh("pipe")
    # The capture's reader reads 100 bytes and goes.
    process = subprocess.Popen([program, "--pcap", "-", "--json", "j.json"], cwd=here,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.read(100)
    process.stdout.close()
    words = process.stderr.read().decode()
    process.wait()
    check("a capture reader that goes: exit 3", process.returncode == 3,
          f"exit {process.returncode}: {words}")
    check("the capture error is said",
          "capture: cannot write standard output: Broken pipe" in words, words)
    check("the run stops there", "result: stopped" in words, words)
    try:
        summary = json.loads(read(os.path.join(here, "j.json")))
        check("the summary is written and says why",
              "the capture cannot be written to standard output: Broken pipe" in
              (summary["aborted"] or "") and summary["worldSeconds"] < 20, summary["aborted"])
    except (OSError, ValueError) as error:
        check("the summary is written and says why", False, str(error))

    # The words' reader reads a line and goes.
    process = subprocess.Popen([program, "--realtime", "--duration", "60s", "--json", "w.json"],
                               cwd=here, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    process.stdout.readline()
    process.stdout.close()
    words = process.stderr.read().decode()
    process.wait()
    check("a words reader that goes: exit 3", process.returncode == 3,
          f"exit {process.returncode}: {words}")
    check("standard output's error is said",
          "standard output: cannot write: Broken pipe" in words, words)
    try:
        summary = json.loads(read(os.path.join(here, "w.json")))
        check("the summary says the words were lost",
              "the run's words cannot be written: Broken pipe" in (summary["aborted"] or ""),
              summary["aborted"])
    except (OSError, ValueError) as error:
        check("the summary says the words were lost", False, str(error))

    # --json - is standard output, as --pcap - is: the words go to standard error.
    result = run(["--quiet", "--scenario", scenario, "--json", "-"], here)
    try:
        check("--json - writes the summary to standard output",
              json.loads(result.stdout)["passed"] is True and result.returncode == 0)
    except ValueError:
        check("--json - writes the summary to standard output", False, result.stdout[:200])
    check("and the words to standard error", "result: pass" in result.stderr, result.stderr)
    check("and makes no file named -", not os.path.exists(os.path.join(here, "-")))


{"refused": refused, "whole": whole, "pipe": pipe}[group]()
print(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)

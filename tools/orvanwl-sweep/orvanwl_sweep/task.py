"""One run: an orvanwl-sim process in a directory of its own.

This module is what a Dask worker executes: it imports nothing of the
package, so that it travels with the task (pickled by value) and a worker
needs only Python and the runner.
"""

import hashlib
import os
import signal
import subprocess
import tempfile
import time

OUTPUT_LIMIT = 1 << 20


def runner_path(sim, shipped):
    """The runner to start: the path given, or the shipped binaries written once per worker."""
    if not shipped:
        return sim
    digest = hashlib.sha256(b"".join(shipped[name] for name in sorted(shipped))).hexdigest()[:16]
    folder = os.path.join(tempfile.gettempdir(), f"orvanwl-sweep-sim-{os.getuid()}-{digest}")
    main = os.path.join(folder, "orvanwl-sim")
    if not os.path.exists(main):
        staging = tempfile.mkdtemp(prefix=".staging-", dir=tempfile.gettempdir())
        for name, data in shipped.items():
            with open(os.path.join(staging, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(staging, name), 0o755)
        try:
            os.rename(staging, folder)
        except OSError:  # another task on this machine was first
            for name in shipped:
                os.unlink(os.path.join(staging, name))
            os.rmdir(staging)
    return main


def version(sim, shipped=None):
    """The runner's --version line (what results are keyed by)."""
    out = subprocess.run([runner_path(sim, shipped), "--version"], capture_output=True, text=True, timeout=60)
    return _version_line(sim, out.returncode, out.stdout, out.stderr)


def _version_line(sim, code, stdout, stderr):
    if code != 0:
        raise RuntimeError(f"{sim} --version exited {code}: {stderr.strip()}")
    return stdout.splitlines()[0].strip()


class VersionQuery:
    """version(sim), asked at once and answered when needed (the sweep reads its file meanwhile)."""

    def __init__(self, sim):
        self.sim = sim
        try:
            self.proc = subprocess.Popen([sim, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
        except OSError as e:
            self.proc, self.error = None, e

    def result(self):
        if self.proc is None:
            raise self.error
        try:
            stdout, stderr = self.proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise
        return _version_line(self.sim, self.proc.returncode, stdout, stderr)


def run_in(work, scenario_text, program, on_start=None, on_end=None):
    """Runs one scenario in the directory work, which keeps scenario.json and summary.json.

    The runner works on those names, relative to its directory, so that what it
    writes does not depend on where it ran. Returns its exit status and output.
    """
    started = time.monotonic()
    with open(os.path.join(work, "scenario.json"), "w", encoding="utf-8") as f:
        f.write(scenario_text)
    try:
        proc = subprocess.Popen([program, "--quiet", "--scenario", "scenario.json", "--json", "summary.json"],
                                cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
    except OSError as e:
        return {"exit": None, "signal": None, "wall": 0.0,
                "output": f"cannot start {program}: {e.strerror}\n", "host": os.uname().nodename}
    if on_start:
        on_start(proc)
    try:
        output, _ = proc.communicate()
    except BaseException:
        # The sweep was stopped: the runner goes with it (and whatever it started).
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        raise
    finally:
        if on_end:
            on_end(proc)
    code = proc.returncode
    return {"exit": code if code >= 0 else None, "signal": -code if code < 0 else None,
            "output": output[-OUTPUT_LIMIT:].decode("utf-8", "replace"),
            "wall": time.monotonic() - started, "host": os.uname().nodename}


def run(scenario_text, sim, shipped=None):
    """Runs one scenario in a temporary directory; returns its exit status, summary text and output."""
    with tempfile.TemporaryDirectory(prefix="orvanwl-run-") as work:
        outcome = run_in(work, scenario_text, runner_path(sim, shipped))
        outcome["summary"] = None
        try:
            with open(os.path.join(work, "summary.json"), encoding="utf-8") as f:
                outcome["summary"] = f.read()
        except OSError:
            pass
    return outcome

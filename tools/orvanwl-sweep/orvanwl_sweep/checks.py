"""Each point's scenario as the runner's --check sees it, before anything runs."""

import collections
import os
import shutil
import subprocess
import tempfile

from . import sweepfile


class ScenarioChecks:
    """The runner's --check of every point's scenario (with the first seed), a few at
    once, started as soon as the points are known: the sweep plans its runs and
    starts its workers meanwhile, and no run starts before result() says None."""

    def __init__(self, sweep, sim, at_once):
        self.sweep = sweep
        self.sim = sim
        self.at_once = max(1, at_once)
        self.work = tempfile.mkdtemp(prefix="orvanwl-sweep-check-")
        self.waiting = collections.deque(sweep.points)
        self.running = collections.deque()
        self.codes = {}
        self.problem = None
        self.done = False
        self._fill()

    def _start(self, point):
        base = os.path.join(self.work, f"point-{point.index}")
        with open(base + ".json", "w", encoding="utf-8") as f:
            f.write(sweepfile.scenario_as_run(point, self.sweep.seeds[0]))
        # The output to files: nothing to read while others run.
        with open(base + ".out", "w") as out, open(base + ".err", "w") as err:
            proc = subprocess.Popen([self.sim, "--check", "--scenario", base + ".json"], stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err)
        self.running.append((point, proc))

    def _fill(self):
        while self.waiting and len(self.running) < self.at_once:
            self._start(self.waiting.popleft())

    def result(self):
        """None when the runner takes every point's scenario; else what to say (the first point it refuses)."""
        if self.done:
            return self.problem
        try:
            while self.running:
                point, proc = self.running.popleft()
                self.codes[point.index] = proc.wait()
                self._fill()
            for point in self.sweep.points:
                if self.codes[point.index] == 2:
                    self.problem = self._refusal(point)
                    break
        finally:
            self.close()
        return self.problem

    def _refusal(self, point):
        base = os.path.join(self.work, f"point-{point.index}")
        with open(base + ".err", encoding="utf-8", errors="replace") as err, \
                open(base + ".out", encoding="utf-8", errors="replace") as out:
            text = (err.read() + out.read()).replace(self.work + "/", "")
        line, column = self.sweep.positions.place("/parameters")
        first = text.strip().splitlines()[0] if text.strip() else "exit status 2"
        return (f"{self.sweep.path}:{line}:{column}: point {point.index + 1} ({point.label()}): the runner "
                f"refuses the scenario it makes: {first} (change the parameter's values or the base scenario)")

    def close(self):
        """Stops the checks still going (the sweep ends early) and removes their files."""
        if self.done:
            return
        for _, proc in self.running:
            proc.kill()
            proc.wait()
        self.running.clear()
        self.waiting.clear()
        shutil.rmtree(self.work, ignore_errors=True)
        self.done = True

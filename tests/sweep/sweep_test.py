#!/usr/bin/python3
"""orvanwl-sweep end to end: local runs, a real Dask cluster, going on after an
interruption, failed runs, bad sweep files and the statistics.

    sweep_test.py SWEEP SIM CASE...     (SWEEP: tools/orvanwl-sweep/orvanwl-sweep, SIM: orvanwl-sim)
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP, SIM = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
TOOL = os.path.dirname(os.path.abspath(SWEEP))
sys.path.insert(0, TOOL)

SMALL = os.path.join(HERE, "small-sweep.json")
RUNS = 40  # 2 x 2 x 2 points, 5 seeds


def sweep(*args, env=None):
    # A process group of its own, as a command a terminal starts.
    return subprocess.run(["/usr/bin/python3", SWEEP, *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, env=env, timeout=300, start_new_session=True)


def without_wall(path):
    with open(path, encoding="utf-8") as f:
        summary = json.load(f)
    del summary["wall"]
    return json.dumps(summary)


def runs_of(out):
    """{key: summary without its wall-clock member} of every run in DIR/runs."""
    found = {}
    for key in sorted(os.listdir(os.path.join(out, "runs"))):
        folder = os.path.join(out, "runs", key)
        if key.startswith(".") or not os.path.exists(os.path.join(folder, "result.json")):
            continue
        found[key] = without_wall(os.path.join(folder, "summary.json"))
    return found


def wrapper(folder, body):
    """A stand-in runner: `body` (shell) runs for the sweep's runs, then the real runner."""
    path = os.path.join(folder, "sim")
    with open(path, "w") as f:
        f.write("#!/bin/sh\ncase \"$*\" in *--json*)\n" + body + "\n;; esac\nexec \"$REAL_SIM\" \"$@\"\n")
    os.chmod(path, 0o755)
    return path


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sweep-test-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def local(self, name="local", *more):
        out = os.path.join(self.tmp, name)
        r = sweep(SMALL, "--out", out, "--sim", SIM, *more)
        self.assertEqual(r.returncode, 0, r.stderr)
        return out, r


class LocalAndDask(Base):
    """The same sweep on the local pool and on a Dask cluster: the same results, byte for byte."""

    def test_local_then_dask(self):
        out, r = self.local("local", "--jobs", "4")
        with open(os.path.join(out, "summary.json")) as f:
            doc = json.load(f)
        import jsonschema
        with open(os.path.join(TOOL, "summary.schema.json")) as f:
            schema = json.load(f)
        schema.pop("$id")
        jsonschema.Draft202012Validator(schema).validate(doc)
        self.assertEqual(doc["runs"], {"total": RUNS, "passed": RUNS, "failed": 0, "notFinished": 0, "missing": 0})
        self.assertEqual(len(doc["points"]), 8)
        self.assertTrue(all(p["metrics"]["delivered"]["n"] == 5 for p in doc["points"]))
        # The lossless link delivers all 40 frames of every run; a lossy one fewer.
        first = doc["points"][0]
        self.assertEqual(first["parameters"], {"loss": 0.0, "RTSThreshold": 500, "size": 200})
        self.assertEqual(first["metrics"]["delivered"]["mean"], 40)
        self.assertEqual(first["metrics"]["delivered"]["stddev"], 0)
        self.assertLess(doc["points"][4]["metrics"]["delivered"]["mean"], 40)
        self.assertEqual(len(runs_of(out)), RUNS)
        with open(os.path.join(out, "summary.csv")) as f:
            rows = f.read().splitlines()
        self.assertEqual(rows[0], "point,loss,RTSThreshold,size,metric,n,mean,stddev,ci95_low,ci95_high,min,median,max")
        self.assertEqual(len(rows), 1 + 8 * 3)
        self.assertRegex(r.stdout, r"(?m)^1\s+0\.0\s+500\s+200\s+40\s")
        with open(os.path.join(out, "index.html")) as f:
            page = f.read()
        self.assertTrue("Chart.js v3" in page, "Chart.js is not in the page")  # inline: the page opens offline
        self.assertNotRegex(page, r"<script[^>]+src=")
        self.assertTrue('"sweep": "small sweep"' in page, "the page has not the sweep's data")

        dask = self.cluster()
        remote = os.path.join(self.tmp, "dask")
        r = sweep(SMALL, "--out", remote, "--sim", SIM, "--scheduler", dask)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("to run on the Dask cluster at " + dask + " (2 workers)", r.stderr)
        self.assertEqual(runs_of(remote), runs_of(out))
        with open(os.path.join(out, "summary.json")) as a, open(os.path.join(remote, "summary.json")) as b:
            self.assertEqual(a.read(), b.read())
        # The runner sent to the workers (kept in their temporary directory) gives the same.
        shipped = os.path.join(self.tmp, "shipped")
        r = sweep(SMALL, "--out", shipped, "--sim", SIM, "--scheduler", dask, "--ship-sim")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(runs_of(shipped), runs_of(out))
        self.assertEqual(len([n for n in os.listdir(self.tmp) if n.startswith("orvanwl-sweep-sim-")]), 1)

    def cluster(self):
        """A scheduler and two worker processes on the loopback address, stopped after the test."""
        if shutil.which("dask") is None:
            self.fail("no `dask` command: apt-get install python3-distributed")
        import socket
        with socket.socket() as s:  # a free port for the scheduler
            s.bind(("127.0.0.1", 0))
            address = "tcp://127.0.0.1:%d" % s.getsockname()[1]
        procs = []

        def stop():
            for p in procs:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        self.addCleanup(stop)
        log = open(os.path.join(self.tmp, "dask.log"), "w")
        self.addCleanup(log.close)
        common = dict(stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True,
                      cwd=self.tmp, env=dict(os.environ, TMPDIR=self.tmp))
        procs.append(subprocess.Popen(["dask", "scheduler", "--host", "127.0.0.1", "--port", address.rsplit(":", 1)[1],
                                       "--no-dashboard"], **common))
        for _ in range(2):
            procs.append(subprocess.Popen(["dask", "worker", address, "--host", "127.0.0.1", "--nworkers", "1",
                                           "--nthreads", "2", "--no-dashboard", "--local-directory", self.tmp],
                                          **common))
        from distributed import Client
        # The client retries until the scheduler listens; then both workers must register.
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        return address


class GoesOn(Base):
    """A sweep stopped half way (SIGINT, as Ctrl-C) runs only the rest when run again."""

    def test_interrupted_then_resumed(self):
        counter = os.path.join(self.tmp, "count")
        sim = wrapper(self.tmp, 'echo run >> "$COUNTER"\n'
                                # Ctrl-C: SIGINT to the sweep's process group (this runner has its own).
                                '[ "$(wc -l < "$COUNTER")" -eq 21 ] && env kill -INT -- -$(ps -o pgid= -p $PPID | tr -d " ")')
        env = dict(os.environ, REAL_SIM=SIM, COUNTER=counter)
        out = os.path.join(self.tmp, "sweep")
        r = sweep(SMALL, "--out", out, "--sim", sim, "--jobs", "1", env=env)
        self.assertEqual(r.returncode, 130, r.stderr)
        done = len(runs_of(out))
        self.assertIn(f"interrupted: {RUNS - done} of {RUNS} runs not done; run the same command again to go on",
                      r.stderr)
        self.assertTrue(19 <= done <= 21, done)
        with open(os.path.join(out, "summary.json")) as f:
            self.assertEqual(json.load(f)["runs"]["missing"], RUNS - done)

        os.unlink(counter)
        r = sweep(SMALL, "--out", out, "--sim", sim, "--jobs", "3", env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"{done} already done, {RUNS - done} to run", r.stderr)
        with open(counter) as f:
            self.assertEqual(len(f.readlines()), RUNS - done)  # the runner ran only what was missing
        # The whole: as a sweep never interrupted.
        whole, _ = self.local("whole")
        self.assertEqual(runs_of(out), runs_of(whole))
        with open(os.path.join(out, "summary.json")) as a, open(os.path.join(whole, "summary.json")) as b:
            self.assertEqual(a.read(), b.read())
        # And a third time nothing runs.
        r = sweep(SMALL, "--out", out, "--sim", sim, env=env)
        self.assertIn(f"{RUNS} already done, 0 to run", r.stderr)


class FailedRuns(Base):
    """A run whose expectation fails, and a runner killed, are reported; the others all run."""

    def test_expectation_fails_and_runner_killed(self):
        fails = {"scenario": os.path.join(HERE, "small.json"),
                 "parameters": [{"name": "wanted", "pointer": "/expect/delivered/0/atLeast", "values": [1, 1000]}],
                 "seeds": 3, "metrics": [{"name": "delivered", "pointer": "/traffic/0/delivered"}]}
        path = os.path.join(self.tmp, "fails.json")
        with open(path, "w") as f:
            json.dump(fails, f)
        sim = wrapper(self.tmp, 'grep -Eq \'"seed": 2,?$\' scenario.json && kill -KILL $$')
        env = dict(os.environ, REAL_SIM=SIM)
        out = os.path.join(self.tmp, "out")
        r = sweep(path, "--out", out, "--sim", sim, env=env)
        self.assertEqual(r.returncode, 3, r.stderr)
        with open(os.path.join(out, "summary.json")) as f:
            doc = json.load(f)
        self.assertEqual(doc["runs"], {"total": 6, "passed": 2, "failed": 2, "notFinished": 2, "missing": 0})
        # The failed expectation's runs count in the statistics; the killed ones do not.
        self.assertEqual([p["metrics"]["delivered"]["n"] for p in doc["points"]], [2, 2])
        self.assertEqual(sorted((u["point"], u["seed"], u["status"], u["signal"]) for u in doc["unfinished"]),
                         [(0, 2, "crashed", 9), (1, 2, "crashed", 9)])
        for u in doc["unfinished"]:
            self.assertIn(f"not finished: point {u['point'] + 1}, seed 2: crashed (signal 9): "
                          f"{os.path.join(out, u['output'])}", r.stderr)
            self.assertTrue(os.path.exists(os.path.join(out, u["output"])))
        self.assertIn("6 runs: 2 passed, 2 failed an expectation, 2 not finished, 0 not run", r.stderr)
        # Run again: only the two that did not finish run again.
        r = sweep(path, "--out", out, "--sim", SIM)
        self.assertIn("4 already done, 2 to run", r.stderr)
        self.assertEqual(r.returncode, 1, r.stderr)  # every run finished, an expectation failed


BAD = [
    # name, sweep file text, what stderr says
    ("syntax", '{"scenario": "small.json",\n "seeds": 2 "metrics": []}',
     r"syntax\.json:2:13: not valid JSON: Expecting ',' delimiter"),
    ("unknown member", '{"scenario": "small.json", "seed": 2,\n "parameters": [], "metrics": []}',
     r"unknown member\.json:1:28: /seed: Additional properties are not allowed \('seed' was unexpected\) "
     r"\(the members are: \$schema, combine, description, metrics, name, parameters, scenario, seeds, set\)"),
    ("not a pointer", '{"scenario": "small.json", "seeds": 2,\n "parameters": [{"name": "x",\n'
     '  "pointer": "adapters/1", "values": [1]}],\n "metrics": [{"name": "m", "pointer": "/passed"}]}',
     r"not a pointer\.json:3:14: /parameters/0/pointer: 'adapters/1' does not match .*not a JSON pointer"),
    ("no such place", '{"scenario": "small.json", "seeds": 2,\n "parameters": [{"name": "x",\n'
     '  "pointer": "/adapters/9/config/RTSThreshold", "values": [1]}],\n "metrics": [{"name": "m", "pointer": "/passed"}]}',
     r"no such place\.json:3:14: /parameters/0/pointer: the scenario has no place for it"),
    ("zip", '{"scenario": "small.json", "seeds": 2, "combine": "zip",\n "parameters": [\n'
     '  {"name": "a", "pointer": "/traffic/0/size", "values": [100, 200]},\n'
     '  {"name": "b", "pointer": "/traffic/0/count", "values": [1, 2, 3]}],\n'
     ' "metrics": [{"name": "m", "pointer": "/passed"}]}',
     r"zip\.json:1:51: /combine: zip takes parameters with as many values each; these have 2, 3"),
    ("no scenario", '{"scenario": "nowhere.json", "seeds": 2,\n "parameters": [{"name": "x",'
     ' "pointer": "/seed", "values": [1]}],\n "metrics": [{"name": "m", "pointer": "/passed"}]}',
     r"no scenario\.json:1:14: /scenario: no scenario file 'nowhere\.json' \(file names are relative to the sweep file"),
    ("refused value", '{"scenario": "small.json", "seeds": 2,\n "parameters": [{"name": "size",\n'
     '  "pointer": "/traffic/0/size", "values": [100, "big"]}],\n "metrics": [{"name": "m", "pointer": "/passed"}]}',
     r"refused value\.json:2:16: point 2 \(size=\"big\"\): the runner refuses the scenario it makes: "
     r"point-1\.json:\d+:\d+: /traffic/0/size: .*\(change the parameter's values or the base scenario\)"),
    ("template count", '{"scenario": "small.json", "seeds": 2,\n "parameters": [{"name": "n",\n'
     '  "template": {"/adapters/-": {"name": "s{i}"}}, "values": [1, -3]}],\n'
     ' "metrics": [{"name": "m", "pointer": "/passed"}]}',
     r"template count\.json:3:64: /parameters/0/values/1: a template's values are counts from 0 to 254, not -3"),
]


class BadFiles(Base):
    """A bad sweep file: the place and what to do, exit status 2, nothing run."""

    def test_bad_files(self):
        shutil.copy(os.path.join(HERE, "small.json"), self.tmp)
        for name, text, message in BAD:
            with self.subTest(name):
                path = os.path.join(self.tmp, name + ".json")
                with open(path, "w") as f:
                    f.write(text)
                out = os.path.join(self.tmp, name + ".out")
                r = sweep(path, "--out", out, "--sim", SIM)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertRegex(r.stderr, re.escape(self.tmp + "/") + message)
                self.assertIn("the sweep file is not valid: nothing ran", r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_schema_checked_here_when_its_process_says_nothing(self):
        # The schema is checked in a forked process; one that ends without a word
        # (stopped, killed) must not let a bad file through.
        from orvanwl_sweep import sweepfile
        shutil.copy(os.path.join(HERE, "small.json"), self.tmp)
        text = BAD[1][1]  # an unknown member
        path = os.path.join(self.tmp, "silent.json")
        with open(path, "w") as f:
            f.write(text)
        real = sweepfile.checked
        sweepfile.checked = lambda path: os._exit(1)  # what the forked process runs
        try:
            check = sweepfile.SchemaCheck(path)
        finally:
            sweepfile.checked = real
        with self.assertRaisesRegex(sweepfile.SweepFileError, r"silent\.json:1:28: /seed: Additional properties"):
            sweepfile.Sweep(path, check)

    def test_command_line(self):
        for args, code, message in [
                (["--version"], 0, r"^orvanwl-sweep \d+\.\d+\.\d+: parameter sweeps"),
                ([SMALL, "--jobs", "0"], 2, r"--jobs: 0 must be 1 or more"),
                ([SMALL, "--scheduler", "127.0.0.1:8786"], 2, r"'127\.0\.0\.1:8786' is not a scheduler address"),
                ([SMALL, "--sim", "/nonexistent/orvanwl-sim"], 2, r"no runner at /nonexistent/orvanwl-sim"),
                ([SMALL, "--sim", SIM, "--out", SMALL], 2, r"--out: .*small-sweep\.json is not a directory")]:
            with self.subTest(args):
                r = sweep(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertRegex(r.stdout + r.stderr, message)
        # --dry-run lists the points and runs nothing.
        out = os.path.join(self.tmp, "dry")
        r = sweep(SMALL, "--out", out, "--sim", SIM, "--dry-run")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^small sweep: 8 points x 5 seeds = 40 runs \(0 done in .*, 40 to run; runner orvanwl-sim ")
        self.assertRegex(r.stdout, r"(?m)^   8   0\.2          2300  1000  5 of 5$")
        self.assertFalse(os.path.exists(out))


class Statistics(unittest.TestCase):
    """The interval by Student's t and the metrics' pointers into a summary."""

    def test_interval(self):
        from orvanwl_sweep import stats
        s = stats.describe([1.0, 2.0, 3.0, 4.0, 5.0])
        self.assertEqual((s["n"], s["mean"], s["median"], s["min"], s["max"]), (5, 3.0, 3, 1.0, 5.0))
        self.assertAlmostEqual(s["stddev"], 1.5811388, places=6)
        # t(0.975, 4) = 2.7764451: half-width 2.7764451 * 1.5811388 / sqrt(5) = 1.9632432
        self.assertAlmostEqual(s["ci95"][0], 3.0 - 1.9632432, places=6)
        self.assertAlmostEqual(s["ci95"][1], 3.0 + 1.9632432, places=6)
        one = stats.describe([7.0])
        self.assertEqual((one["mean"], one["stddev"], one["ci95"]), (7.0, None, None))

    def test_t_table_is_scipys(self):
        # The table stands for scipy's stdtrit: the intervals must not move by a bit.
        from orvanwl_sweep import stats
        from scipy.special import stdtrit
        table = stats._table()
        self.assertEqual(len(table), stats.T975_ROWS)
        for df in range(1, stats.T975_ROWS + 2):
            with self.subTest(df=df):
                self.assertEqual(stats._t975(df), float(stdtrit(df, 0.975)))
        self.assertFalse(stats.needs_scipy(stats.T975_ROWS + 1))
        self.assertTrue(stats.needs_scipy(stats.T975_ROWS + 2))

    def test_run_keys_made_per_point(self):
        # A run's key hashes its scenario's canonical JSON; made once per point, it
        # must be what each run's own text gives (else a sweep run again reruns all).
        from orvanwl_sweep import store, sweepfile
        sweep = sweepfile.Sweep(SMALL)
        # Text beyond ASCII, floats, nesting; and a scenario holding the seed's stand-in.
        odd = sweepfile.Point(0, {}, {"name": "é", "z": [1.5, {"b": None, "a": 1e300}], "seed": 4})
        holds = sweepfile.Point(1, {}, {"name": "\u0000seed\u0000", "seed": 4})
        for point in sweep.points + [odd, holds]:
            for seed in (0, 7, 18446744073709551615):
                with self.subTest(point=point.index, seed=seed):
                    text = sweepfile.scenario_as_run(point, seed)
                    self.assertEqual(sweepfile.canonical_as_run(point, seed), sweepfile.canonical(text))
                    self.assertEqual(store.key_of_canonical(sweepfile.canonical_as_run(point, seed), seed, "v"),
                                     store.run_key(text, seed, "v"))

    def test_metric_pointers(self):
        from orvanwl_sweep import stats
        summary = {"passed": True, "traffic": [{"kbps": 10.0}, {"kbps": 30.5}], "series": {"t": [1, 2, 6]}}
        for pointer, reduce, value in [("/passed", None, 1.0), ("/traffic/1/kbps", None, 30.5),
                                       ("/traffic/*/kbps", "sum", 40.5), ("/traffic/*/kbps", "min", 10.0),
                                       ("/series/t", "mean", 3.0), ("/series/t", "last", 6.0),
                                       ("/traffic/*/kbps", None, None), ("/traffic/2/kbps", None, None)]:
            with self.subTest(pointer=pointer, reduce=reduce):
                m = {"name": "m", "pointer": pointer}
                if reduce:
                    m["reduce"] = reduce
                self.assertEqual(stats.metric_value(summary, m)[0], value)


    def test_results_read_by_several_processes_are_the_same(self):
        from orvanwl_sweep import store
        with tempfile.TemporaryDirectory() as out:
            results = store.Store(out)
            results.prepare()
            keys = []
            for i, status in enumerate(["passed", "failed", "crashed", "passed"]):
                key = f"run{i}"
                keys.append(key)
                os.mkdir(results.folder(key))
                with open(os.path.join(results.folder(key), "result.json"), "w") as f:
                    json.dump({"key": key, "status": status}, f)
                if status != "crashed":
                    with open(os.path.join(results.folder(key), "summary.json"), "w") as f:
                        json.dump({"traffic": [{"kbps": 10.0 * i}]}, f)
            keys.append("missing")
            metrics = [{"name": "kbps", "pointer": "/traffic/0/kbps"}, {"name": "x", "pointer": "/x"}]
            alone = results.load_all(keys, metrics, 1)
            self.assertEqual([r and r.get("values", [None])[0] for r in alone],
                             [(0.0, None), (10.0, None), None, (30.0, None), None])
            self.assertEqual(results.load_all(keys, metrics, 3, parallel_from=1), alone)
            # And by a sweep's workers, forked before (a sweep run again reads what it has so).
            from orvanwl_sweep import pools
            pool = pools.LocalPool(3, SIM, out)
            pool.fork()
            try:
                self.assertEqual(pool.load_all(results, keys, metrics, parallel_from=1), alone)
            finally:
                pool.close()


class Bianchi(Base):
    """One to 64 saturating stations against Bianchi's model of the DCF with the beacons: within 2 %."""

    def test_model_alone(self):
        from orvanwl_sweep import bianchi
        # One station never collides: DIFS, a mean back-off of 15.5 slots, the
        # 1536-byte MPDU (192 us + 6144 us), SIFS and the ACK (192 us + 56 us).
        self.assertAlmostEqual(bianchi.attempt_probability(1), 2 / 33, places=12)
        self.assertAlmostEqual(bianchi.saturation_kbps(1), 1514 * 8 / (50 + 310 + 6336 + 10 + 248) * 1000, places=6)
        # More stations collide more and carry less, each step less than the last.
        figures = [bianchi.saturation_kbps(n) for n in (1, 2, 4, 8, 16, 32, 64)]
        self.assertEqual(figures, sorted(figures, reverse=True))
        self.assertAlmostEqual(figures[-1], 1129.2, places=1)
        # The access point's beacon (59 octets with a four-octet SSID, 664 us at 1 Mbit/s) takes
        # one of the contention's slots a period: about 1 % of one station's figure, more as the
        # frames it collides with grow more; crowds give up some beacons that come too late.
        self.assertEqual(bianchi.beacon_octets(4), 59)
        with_beacons = [bianchi.saturation_kbps(n, beacons=59) for n in (1, 2, 4, 8, 16, 32, 64)]
        self.assertEqual(with_beacons, sorted(with_beacons, reverse=True))
        self.assertAlmostEqual(with_beacons[0], 1723.4, places=1)
        self.assertAlmostEqual(with_beacons[-1], 1092.3, places=1)
        shares = [1 - b / a for a, b in zip(figures, with_beacons)]
        self.assertEqual(shares, sorted(shares))
        self.assertAlmostEqual(bianchi.beacons_sent(0.06, 6700, 200), 1.0, places=6)
        self.assertLess(bianchi.beacons_sent(0.6, 6700, 2000), 0.8)

    def test_sweep_against_the_model(self):
        out = os.path.join(self.tmp, "bianchi")
        r = sweep(os.path.join(HERE, "bianchi-sweep.json"), "--out", out, "--sim", SIM)
        self.assertEqual(r.returncode, 0, r.stderr)
        check = subprocess.run(["/usr/bin/python3", os.path.join(TOOL, "bianchi"), out], capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertRegex(check.stdout, r"(?m)^\s+1\s+1726\.2 ± 1\.6\s+1741\.7\s+1723\.4\s+\+0\.2%$")
        self.assertRegex(check.stdout, r"(?m)^\s+64\s+1097\.3 ± 26\.1\s+1129\.2\s+1092\.3\s+\+0\.5%$")
        self.assertRegex(check.stdout, r"(?m)^largest difference 0\.6% \(allowed 2\.0%\)$")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

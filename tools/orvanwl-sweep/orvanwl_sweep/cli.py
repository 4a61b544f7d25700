"""orvanwl-sweep: many orvanwl-sim runs over parameters and seeds, with statistics."""

import json
import os
import signal
import subprocess
import sys
import threading

from . import checks as checks_module
from . import output, pools, progress, stats, store, sweepfile, task
from .arguments import default_sim, parse

EXIT_OK, EXIT_EXPECTATIONS, EXIT_USAGE, EXIT_UNFINISHED, EXIT_INTERRUPTED = 0, 1, 2, 3, 130

def error(message):
    print(f"orvanwl-sweep: error: {message}", file=sys.stderr)


def plan(sweep, results, version, out, pool):
    """Every run's key, the records of the runs done before (read from DIR, by the
    pool), and the jobs still to run. Two points that make the same scenario share
    their runs."""
    keyed = [(point, seed, store.key_of_canonical(sweepfile.canonical_as_run(point, seed), seed, version))
             for seed in sweep.seeds for point in sweep.points]
    done = {}
    if os.path.isdir(out):
        keys = list(dict.fromkeys(key for _, _, key in keyed))
        done = dict(zip(keys, pool.load_all(results, keys, sweep.metrics)))
    todo, queued = [], set()
    for point, seed, key in keyed:
        record = done.get(key)
        if (record is None or record["status"] not in store.FINISHED) and key not in queued:
            queued.add(key)
            todo.append({"key": key, "point": point.index, "parameters": point.values, "seed": seed,
                         "runner": version, "text": sweepfile.scenario_as_run(point, seed)})
    return keyed, {key: r for key, r in done.items() if r is not None and r["status"] in store.FINISHED}, todo


def out_problem(out):
    if os.path.exists(out) and not os.path.isdir(out):
        return f"--out: {out} is not a directory (give a new name or a sweep's results directory)"
    return None


def refused(problem):
    print(problem, file=sys.stderr)
    print("the sweep file is not valid: nothing ran", file=sys.stderr)
    return EXIT_USAGE


def main(argv=None):
    return run(parse(sys.argv[1:] if argv is None else argv))


def run(args, schema_check=None):
    """The sweep the command line asks for; schema_check: the sweep file's (sweepfile.SchemaCheck), begun."""
    return Command(args, schema_check).run()


class Command:
    """One sweep from its command line: what is asked and found before the runs is
    asked at once and waited for as late as possible, so that a sweep of short runs
    starts them soon; nothing runs before the sweep file and every point's
    scenario were found good."""

    def __init__(self, args, schema_check):
        self.args = args
        self.schema_check = schema_check
        self.sim = os.path.abspath(args.sim) if args.sim and not args.scheduler else (args.sim or default_sim())
        self.local_sim = os.path.isfile(self.sim) and os.access(self.sim, os.X_OK)
        self.cores = len(os.sched_getaffinity(0))
        self.jobs = args.jobs or self.cores
        self.out = args.out or os.path.splitext(os.path.basename(args.file))[0] + ".sweep"
        self.pool = None
        self.checks = None

    def run(self):
        args = self.args
        try:
            if not args.scheduler:
                # The runner's version is asked at once, and the workers are forked,
                # while the sweep file is checked.
                query = task.VersionQuery(self.sim) if self.local_sim else None
                self.pool = pools.LocalPool(self.jobs, self.sim, self.out, query)
                if self.local_sim and not args.dry_run:
                    self.pool.fork()
            try:
                self.sweep = sweepfile.Sweep(args.file, self.schema_check)
            except sweepfile.SweepFileError as e:
                return refused(e)
            if not self.local_sim and (not args.scheduler or args.ship_sim):
                error(f"no runner at {self.sim} (build it: cmake --preset default && cmake --build --preset "
                      "default; or give its path with --sim)")
                return EXIT_USAGE
            if self.local_sim:
                self.checks = checks_module.ScenarioChecks(self.sweep, self.sim, self.cores)
            if args.scheduler:
                # A cluster is slow to reach: the checks first, as they say more.
                problem = self.checks.result() if self.checks else None
                if problem:
                    return refused(problem)
                if out_problem(self.out):
                    error(out_problem(self.out))
                    return EXIT_USAGE
                self.pool = pools.DaskPool(args.scheduler, self.sim, args.ship_sim, self.out)
            return self.sweep_runs()
        finally:
            if self.checks:
                self.checks.close()
            if self.pool:
                self.pool.close()

    def sweep_runs(self):
        args, sweep, pool, out = self.args, self.sweep, self.pool, self.out
        runs = [(point, seed) for seed in sweep.seeds for point in sweep.points]
        results = store.Store(out)
        try:
            version = pool.version()
        except (OSError, RuntimeError, subprocess.SubprocessError) as e:
            version, failure = None, f"cannot start the runner {self.sim}: {e}"
        if version is not None:
            keyed, done, todo = plan(sweep, results, version, out, pool)
            if not args.dry_run:
                pool.start(todo, sweep.metrics)
        problem = self.checks.result() if self.checks else None
        if problem:
            return refused(problem)
        if out_problem(out):
            error(out_problem(out))
            return EXIT_USAGE
        if version is None:
            error(failure)
            return EXIT_USAGE

        if args.dry_run:
            output.dry_run(sweep, runs, todo, version, out)
            return EXIT_OK

        os.makedirs(out, exist_ok=True)
        results.prepare()
        with open(os.path.join(out, "sweep.json"), "w", encoding="utf-8") as f:
            json.dump(sweep.doc, f, indent=2, ensure_ascii=False)
            f.write("\n")
        print(f"{sweep.name}: {len(sweep.points)} points x {len(sweep.seeds)} seeds = {len(runs)} runs; "
              f"{len(runs) - len(todo)} already done, {len(todo)} to run on {pool.describe()} ({version})",
              file=sys.stderr)
        if todo and stats.needs_scipy(len(sweep.seeds)):
            # Points of more seeds than stats' table of t: scipy gives it, and takes a
            # noticeable part of a second to load: loaded while the runs run (after the
            # workers were forked: a thread that imports must not be in a fork).
            threading.Thread(target=stats.preload, daemon=True).start()
        fresh, interrupted = self.run_all(todo, results)
        pool.release()

        # The runs done before and those just run are in hand; what else (runs a
        # stopped sweep did not hear of) is read from DIR.
        found = dict(done)
        found.update(fresh)
        rest = list(dict.fromkeys(key for _, _, key in keyed if key not in found))
        found.update(zip(rest, results.load_all(rest, sweep.metrics, self.jobs)))
        records = {(point.index, seed): found[key] for point, seed, key in keyed}
        report = output.Report(sweep, version, records)
        report.write(out)
        if not args.quiet:
            report.table(sys.stdout)
        report.notes(sys.stderr, out)
        if interrupted:
            missing = sum(1 for r in records.values() if not r or r["status"] not in store.FINISHED)
            print(f"interrupted: {missing} of {len(runs)} runs not done; run the same command again to go on",
                  file=sys.stderr)
            return EXIT_INTERRUPTED
        if report.unfinished:
            return EXIT_UNFINISHED
        return EXIT_EXPECTATIONS if report.expectations_failed else EXIT_OK

    def run_all(self, todo, results):
        """Runs `todo` with a progress bar: ({key: record} of those that ended, whether stopped)."""
        pool = self.pool
        bar = progress.Progress(len(todo))
        signal.signal(signal.SIGTERM, _stop)
        labels = {p.index: p.label() for p in self.sweep.points}
        fresh = {}
        interrupted = False
        try:
            futures = {pool.submit(job): job for job in todo}
            for job, record in pool.completed(list(futures), futures):
                fresh[job["key"]] = record
                note = None
                if record is not None and record["status"] not in store.FINISHED:
                    note = (f"run {job['key']} ({labels[job['point']]}, seed {job['seed']}) {describe_status(record)}: "
                            f"{os.path.join(results.folder(job['key']), 'output.txt')}")
                bar.update(note)
        except KeyboardInterrupt:
            interrupted = True
            pool.stop()
        bar.finish()
        return fresh, interrupted


def _stop(signum, frame):
    """SIGTERM stops a sweep as Ctrl-C does: what finished is kept."""
    raise KeyboardInterrupt


def describe_status(record):
    status = record["status"]
    if status == "crashed":
        return f"crashed (signal {record['signal']})" if record.get("signal") else f"crashed (exit status {record['exit']})"
    if status == "stopped":
        return "stopped early (exit status 3)"
    if status == "refused":
        return "was refused by the runner (exit status 2)"
    if status == "lost":
        return "was lost (its worker went away or it could not start)"
    return status

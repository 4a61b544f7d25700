"""orvanwl-sweep: many orvanwl-sim runs over parameters and seeds, with statistics."""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading

from . import checks as checks_module
from . import output, pools, progress, stats, store, sweepfile, task
from .version import VERSION

EXIT_OK, EXIT_EXPECTATIONS, EXIT_USAGE, EXIT_UNFINISHED, EXIT_INTERRUPTED = 0, 1, 2, 3, 130

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(os.path.dirname(HERE))

EPILOG = """\
DIR holds runs/ (a folder per run: scenario.json, summary.json, output.txt,
result.json), summary.csv, summary.json and index.html. Run again with the
same --out and only what is missing runs (an interrupted sweep goes on).

Exit status: 0 every run finished and passed; 1 every run finished, some
expectation failed; 2 an invalid command line or sweep file (nothing ran);
3 some run did not finish (it crashed, was stopped or refused: see its
output.txt); 130 interrupted (run again to go on).

Examples:
  orvanwl-sweep examples/sweeps/rts-hidden.json
  orvanwl-sweep examples/sweeps/loss-rate.json --out loss --jobs 4
  orvanwl-sweep examples/sweeps/stations.json --scheduler tcp://HOST:8786 --ship-sim
  orvanwl-sweep examples/sweeps/rts-hidden.json --dry-run
"""


def default_sim():
    env = os.environ.get("ORVANWL_SWEEP_SIM")
    if env:
        return env
    return os.path.join(REPO, "build", "default", "tools", "orvanwl-sim", "orvanwl-sim")


def parse(argv):
    p = argparse.ArgumentParser(
        prog="orvanwl-sweep", description=__doc__.strip(), epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("file", metavar="FILE", help="the sweep file (JSON, sweep.schema.json)")
    p.add_argument("--out", metavar="DIR", help="results directory (default: FILE's name with .sweep, here)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--jobs", metavar="N", type=int, help="local runs at once (default: one per core)")
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="run on this Dask distributed cluster")
    p.add_argument("--sim", metavar="PATH",
                   help=f"the runner orvanwl-sim (default: {default_sim()}); with --scheduler, its path on each worker")
    p.add_argument("--ship-sim", action="store_true",
                   help="with --scheduler: send the runner (and orvanwl-sim-reslist beside it) to the workers")
    p.add_argument("--dry-run", action="store_true", help="list the points and what would run, run nothing")
    p.add_argument("--quiet", action="store_true", help="no table on standard output")
    p.add_argument("--version", action="version",
                   version=f"orvanwl-sweep {VERSION}: parameter sweeps of orvanwl-sim runs, with statistics")
    args = p.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        p.error(f"--jobs: {args.jobs} must be 1 or more")
    if args.ship_sim and not args.scheduler:
        p.error("--ship-sim goes with --scheduler")
    if args.scheduler and not args.scheduler.startswith(("tcp://", "tls://", "inproc://", "ws://", "wss://")):
        p.error(f"--scheduler: '{args.scheduler}' is not a scheduler address (one like tcp://127.0.0.1:8786)")
    return args


def error(message):
    print(f"orvanwl-sweep: error: {message}", file=sys.stderr)


def plan(sweep, results, version, out, jobs):
    """Every run's key, the records of the runs done before (read from DIR), and the
    jobs still to run. Two points that make the same scenario share their runs."""
    keyed = [(point, seed, store.key_of_canonical(sweepfile.canonical_as_run(point, seed), seed, version))
             for seed in sweep.seeds for point in sweep.points]
    done = {}
    if os.path.isdir(out):
        keys = list(dict.fromkeys(key for _, _, key in keyed))
        done = dict(zip(keys, results.load_all(keys, sweep.metrics, jobs)))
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
    args = parse(sys.argv[1:] if argv is None else argv)
    sim = os.path.abspath(args.sim) if args.sim and not args.scheduler else (args.sim or default_sim())
    local_sim = os.path.isfile(sim) and os.access(sim, os.X_OK)
    # The runner's version is asked at once: it answers while the sweep file is read.
    query = task.VersionQuery(sim) if local_sim and not args.scheduler else None
    try:
        sweep = sweepfile.Sweep(args.file)
    except sweepfile.SweepFileError as e:
        return refused(e)
    if not local_sim and (not args.scheduler or args.ship_sim):
        error(f"no runner at {sim} (build it: cmake --preset default && cmake --build --preset default; "
              "or give its path with --sim)")
        return EXIT_USAGE
    cores = len(os.sched_getaffinity(0))
    jobs = args.jobs or cores
    checks = checks_module.ScenarioChecks(sweep, sim, cores) if local_sim else None
    out = args.out or os.path.splitext(os.path.basename(args.file))[0] + ".sweep"
    runs = [(point, seed) for seed in sweep.seeds for point in sweep.points]
    try:
        if args.scheduler:
            # A cluster is slow to reach: the checks first, as they say more.
            problem = checks.result() if checks else None
            if problem:
                return refused(problem)
            if out_problem(out):
                error(out_problem(out))
                return EXIT_USAGE
            pool = pools.DaskPool(args.scheduler, sim, args.ship_sim, out)
        else:
            pool = pools.LocalPool(jobs, sim, out, query)
        return sweep_with(args, sweep, pool, checks, out, runs, jobs, sim)
    finally:
        if checks:
            checks.close()


def sweep_with(args, sweep, pool, checks, out, runs, jobs, sim):
    interrupted = False
    try:
        results = store.Store(out)
        try:
            version = pool.version()
        except (OSError, RuntimeError, subprocess.SubprocessError) as e:
            version, failure = None, f"cannot start the runner {sim}: {e}"
        if version is not None:
            keyed, done, todo = plan(sweep, results, version, out, jobs)
            if not args.dry_run:
                # The workers start while the runner checks the points' scenarios.
                pool.start(todo, sweep.metrics)
        problem = checks.result() if checks else None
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
        bar = progress.Progress(len(todo))
        signal.signal(signal.SIGTERM, _stop)
        labels = {p.index: p.label() for p in sweep.points}
        fresh = {}
        try:
            futures = {pool.submit(index): job for index, job in enumerate(todo)}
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
    finally:
        pool.close()

    # The runs done before and those just run are in hand; what else (runs a
    # stopped sweep did not hear of) is read from DIR.
    found = dict(done)
    found.update(fresh)
    rest = list(dict.fromkeys(key for _, _, key in keyed if key not in found))
    found.update(zip(rest, results.load_all(rest, sweep.metrics, jobs)))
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

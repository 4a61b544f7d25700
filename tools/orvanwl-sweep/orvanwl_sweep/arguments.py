"""orvanwl-sweep's command line (light to load: read before the rest of the tool)."""

import argparse
import os

from .version import VERSION

DESCRIPTION = "orvanwl-sweep: many orvanwl-sim runs over parameters and seeds, with statistics."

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
        prog="orvanwl-sweep", description=DESCRIPTION, epilog=EPILOG,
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

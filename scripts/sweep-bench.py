#!/usr/bin/python3
"""scripts/bench's sweep section: orvanwl-sweep's speed on short runs.

    sweep-bench.py SIM [--runs N] [--long N] [--repeat N]

Measures, on seeds of the default scenario (20 s of world time, a few ms of
wall time each): runs per second with 1, 2, 4 and all workers and their
share of linear, beside as many plain loops of the runner at once (what a
machine shared with others gives at that moment); the same with 1 and all
workers on a longer sweep (--long, 3,000 runs: the sweep's fixed part
weighs less in it); the sweep's own cost per run beyond the runner's (the
same runs started one after another by a plain loop); and a 1,000-run sweep
on 2 cores (taskset -c 0,1). Each figure is the best of --repeat rounds, a
round measuring every worker count once (a shared machine's load moves from
one minute to the next). Figures only: nothing passes or fails on a
time.
"""

import argparse
import json
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SWEEP = os.path.join(ROOT, "tools", "orvanwl-sweep", "orvanwl-sweep")
DEFAULT = os.path.join(ROOT, "examples", "default.json")


def sweep_file(folder, runs):
    path = os.path.join(folder, f"default-{runs}.json")
    with open(path, "w") as f:
        json.dump({"name": f"{runs} seeds of the default scenario", "scenario": DEFAULT,
                   "parameters": [{"name": "duration", "pointer": "/duration", "values": ["20s"]}],
                   "seeds": runs, "metrics": [{"name": "passed", "pointer": "/passed"}]}, f)
    return path


def sweep_command(plan, out, sim, jobs):
    return ["/usr/bin/python3", SWEEP, plan, "--out", out, "--sim", sim, "--jobs", str(jobs), "--quiet"]


def cpu():
    """CPU seconds of this process's children that have ended (a sweep: its workers and runners too)."""
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def once(cmd, out, cpu_of=None):
    """One sweep from nothing, then the same command again: (the first's wall time, the second's).

    The second has nothing to run: its time is the sweep's fixed part (start,
    checks, reading every result stored, the statistics and the page).
    """
    shutil.rmtree(out, ignore_errors=True)
    start, used = time.monotonic(), cpu()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    took = time.monotonic() - start
    if cpu_of is not None:
        cpu_of.append(cpu() - used)
    if r.returncode != 0:
        sys.exit(f"sweep-bench: {' '.join(cmd)} exited {r.returncode}: {r.stderr[-2000:]}")
    start, used = time.monotonic(), cpu()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    again = time.monotonic() - start
    if cpu_of is not None:
        cpu_of.append(-(cpu() - used))
    return took, again


def timed(cmd, out, repeat, cpu_of=None):
    """The best of `repeat` sweeps from nothing (a busy machine only ever slows one down):
    (its wall time, its wall time less the fixed part's best)."""
    tries = [once(cmd, out, cpu_of) for _ in range(repeat)]
    total = min(t for t, _ in tries)
    return total, max(total - min(f for _, f in tries), 1e-9)


def direct(sim, runs, folder, repeat):
    """The runner alone: the same runs, one after another, as the sweep starts them (the best of `repeat`)."""
    work = os.path.join(folder, "direct")
    os.makedirs(work, exist_ok=True)
    with open(DEFAULT) as f:
        base = json.load(f)
    texts = []
    for seed in range(1, runs + 1):
        base["seed"] = seed
        texts.append(json.dumps(base, indent=2) + "\n")
    best = None
    used = cpu()
    for _ in range(repeat):
        start = time.monotonic()
        for text in texts:
            with open(os.path.join(work, "scenario.json"), "w") as f:
                f.write(text)
            subprocess.run([sim, "--quiet", "--scenario", "scenario.json", "--json", "summary.json"], cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        took = (time.monotonic() - start) / runs
        best = took if best is None else min(best, took)
    return best, (cpu() - used) / runs / repeat


def loops(sim, runs, jobs, folder, repeat):
    """What the machine gives now: `jobs` plain loops of the runner at once, runs per second (best of `repeat`)."""
    import concurrent.futures
    with open(DEFAULT) as f:
        text = f.read()

    def loop(n):
        work = tempfile.mkdtemp(dir=folder)
        with open(os.path.join(work, "scenario.json"), "w") as f:
            f.write(text)
        for seed in range(1, n + 1):
            subprocess.run([sim, "--quiet", "--scenario", "scenario.json", "--seed", str(seed), "--json",
                            "summary.json"], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    best = None
    for _ in range(repeat):
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(loop, [runs // jobs] * jobs))
        rate = (runs // jobs) * jobs / (time.monotonic() - start)
        best = rate if best is None else max(best, rate)
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    p.add_argument("sim")
    p.add_argument("--runs", type=int, default=600, help="runs per measurement (default 600)")
    p.add_argument("--long", type=int, default=3000, help="runs of the longer sweep (default 3000; 0: none)")
    p.add_argument("--repeat", type=int, default=3, help="each measurement's best of this many (default 3)")
    args = p.parse_args()
    args.sim = os.path.abspath(args.sim)
    cores = len(os.sched_getaffinity(0))
    folder = tempfile.mkdtemp(prefix="sweep-bench-")
    try:
        plan = sweep_file(folder, args.runs)
        out = os.path.join(folder, "out")
        print(f"sweeps of {args.runs} seeds of the default scenario, {cores} cores free to this process "
              f"(load average {os.getloadavg()[0]:.1f}; each figure the best of {args.repeat} rounds; Python's bytecode "
              f"cache {'off: PYTHONDONTWRITEBYTECODE is set' if os.environ.get('PYTHONDONTWRITEBYTECODE') else 'on'}):")
        print("  workers    runs/s  share of linear   (run phase only: runs/s  share)   plain loops: runs/s  sweep's share")
        # Each round measures every worker count once, so that each count's best
        # comes from the same minutes: the load of a shared machine moves.
        counts = sorted(c for c in {1, 2, 4, cores} if c <= cores)
        best = {jobs: [math.inf, math.inf, 0.0] for jobs in counts}
        cpu_of = []
        for _ in range(args.repeat):
            for jobs in counts:
                total, again = once(sweep_command(plan, out, args.sim, jobs), out, cpu_of if jobs == 1 else None)
                plain = loops(args.sim, args.runs, jobs, folder, 1)
                b = best[jobs]
                b[:] = [min(b[0], total), min(b[1], again), max(b[2], plain)]
        base = None
        for jobs in counts:
            total, again, plain = best[jobs]
            phase = max(total - again, 1e-9)
            rate, phase_rate = args.runs / total, args.runs / phase
            if base is None:
                base = (rate, phase_rate, phase / args.runs)
            print(f"  {jobs:>7}  {rate:>8.1f}  {rate / (jobs * base[0]):>15.2f}   "
                  f"{phase_rate:>22.1f}  {phase_rate / (jobs * base[1]):>5.2f}   {plain:>19.1f}  {rate / plain:>13.2f}")
        if args.long and cores > 1:
            plan = sweep_file(folder, args.long)
            best = {jobs: [math.inf, math.inf] for jobs in (1, cores)}
            plain = 0.0  # with all workers only: one plain loop of 3,000 runs takes half a minute
            for _ in range(args.repeat):
                for jobs in best:
                    total, again = once(sweep_command(plan, out, args.sim, jobs), out)
                    best[jobs] = [min(best[jobs][0], total), min(best[jobs][1], again)]
                plain = max(plain, loops(args.sim, args.long, cores, folder, 1))
            rates = {jobs: (args.long / t, args.long / max(t - a, 1e-9)) for jobs, (t, a) in best.items()}
            for jobs in best:
                loop = f"{plain:>19.1f}  {rates[jobs][0] / plain:>13.2f}" if jobs == cores else f"{'-':>19}  {'-':>13}"
                print(f"  {jobs:>7}  {rates[jobs][0]:>8.1f}  {rates[jobs][0] / (jobs * rates[1][0]):>15.2f}   "
                      f"{rates[jobs][1]:>22.1f}  {rates[jobs][1] / (jobs * rates[1][1]):>5.2f}   {loop}"
                      f"   ({args.long} runs)")
        own, own_cpu = direct(args.sim, min(args.runs, 300), folder, args.repeat)
        # CPU: the sweeps' (all runs, less the reruns with nothing to do) over the runs.
        sweep_cpu = sum(cpu_of) / args.repeat / args.runs
        print(f"per run, wall: the runner alone {own * 1000:.2f} ms, through the sweep (1 worker) "
              f"{base[2] * 1000:.2f} ms: the sweep's own {(base[2] - own) * 1000:.2f} ms")
        print(f"per run, CPU: the runner alone {own_cpu * 1000:.2f} ms, through the sweep "
              f"{sweep_cpu * 1000:.2f} ms: the sweep's own {(sweep_cpu - own_cpu) * 1000:.2f} ms")
        if cores >= 2 and shutil.which("taskset"):
            plan = sweep_file(folder, 1000)
            total, phase = timed(["taskset", "-c", ",".join(map(str, sorted(os.sched_getaffinity(0))[:2])),
                                  "/usr/bin/python3", SWEEP, plan, "--out", out, "--sim", args.sim, "--quiet"], out, args.repeat)
            print(f"1,000 runs of the default scenario on 2 cores (taskset, 2 workers): {total:.1f} s "
                  f"({1000 / total:.0f} runs/s)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

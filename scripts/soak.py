#!/usr/bin/env python3
"""The soak: an access point and two stations sending to each other through
its relay as fast as the air takes frames, utility requests all along and a
restart (OID_WLA_RESET) of one adapter after another about every 10,000
frames, in the middle of the traffic. It runs orvanwl-sim on the scenario it
writes, samples the program's resident memory while it runs, and checks:

  frames    the air carried at least --min-frames data frames (--duration 2h:
            1,000,000), and each flow at least a quarter of the deliveries (a
            sender that stops leaves the air to the other);
  losses    every frame a driver took is delivered or lost for a cause the
            counters show: lost on the air (retries ran out: transmit errors
            at the sender or at the relay), not forwarded by the relay (the
            card had no room at once: indicated at the access point and not
            relayed), or taken by a restart (at most what the flows had queued
            and the card held, for each restart); no frame arrives twice;
  sends     every frame a driver took was completed, and completed once (the
            host stops the run on a second completion; the runner's noLeaks
            expectation finds what is left at halt), and every station is
            connected again at the end;
  memory    the peak resident size in the last quarter of the run is within 5 %
            of the peak in the first quarter.

    soak.py --sim PATH [--duration TIME] [--work DIR] [--min-frames N]

Exit status: 0 every check holds, 1 one does not, 2 bad arguments, 3 the
program failed to run."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

# Each station's transmit queue (as a txqueuelen): frames its driver took and
# has not completed.
QUEUE = 100
SIZE = 1000
# Frames a card can hold after its driver completed them: more than its 64 KiB
# of memory holds of SIZE-byte frames (each also takes a request block).
CARD_FRAMES = 64
RESTART = "hang"
RESET_EVERY = 50.0  # seconds of world time: about 10,000 frames at ~200 frames/s
REQUEST_EVERY = 20.0  # at most; a short soak asks more often (its memory is sampled at them)
TRAFFIC_START = 3.0
QUERIES = ["OID_GEN_XMIT_OK", "OID_GEN_XMIT_ERROR", "OID_WLA_GET_CONFIGURATION", "OID_WLA_BSSID",
           "OID_GEN_RCV_OK", "OID_WLA_SSID"]
ADAPTERS = ["ap", "sta1", "sta2"]


def seconds(text):
    m = re.fullmatch(r"\s*([0-9]*\.?[0-9]+)\s*(h|min|m|s|ms)?\s*", text)
    if not m:
        raise argparse.ArgumentTypeError(f"'{text}' is not a time (say 2h, 5min, 300s)")
    value = float(m.group(1)) * {"h": 3600, "min": 60, "m": 60, "s": 1, "ms": 0.001, None: 1}[m.group(2)]
    if not 30 <= value <= 86400:
        raise argparse.ArgumentTypeError(f"'{text}' must be from 30 s to 24 hours")
    return value


def scenario(duration):
    requests, faults = [], []
    every = min(REQUEST_EVERY, duration / 40)
    t, n = TRAFFIC_START + every, 0
    while t < duration - 1:
        requests.append({"at": f"{t:.3f}s", "adapter": ADAPTERS[n % 3], "query": QUERIES[n % len(QUERIES)]})
        t, n = t + every, n + 1
    # Restarts in turn of each station and the access point, under traffic;
    # none in the last 15 s, so that every station is connected at the end.
    t, n = RESET_EVERY, 0
    while t < duration - 15:
        adapter = ADAPTERS[(n + 1) % 3]
        if RESTART == "utility":
            requests.append({"at": f"{t + 0.25:g}s", "adapter": adapter, "set": "OID_WLA_RESET"})
        else:
            faults.append({"at": f"{t + 0.25:g}s", "adapter": adapter, "fault": "firmware-hang"})
        t, n = t + RESET_EVERY, n + 1
    requests.sort(key=lambda r: float(r["at"][:-1]))
    sat = lambda name, a, b: {"name": name, "kind": "saturate", "from": a, "to": b,
                              "start": f"{TRAFFIC_START:g}s", "size": SIZE, "queue": QUEUE}
    return {
        "name": "soak",
        "description": "An access point and two stations sending to each other through its relay "
                       "as fast as the air takes frames, with utility requests and restarts.",
        "duration": f"{duration:g}s",
        "seed": 15,
        "adapters": [
            {"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "soak"}},
            {"name": "sta1", "config": {"NetworkName": "soak"}},
            {"name": "sta2", "config": {"NetworkName": "soak"}},
        ],
        "traffic": [sat("sta1>sta2", "sta1", "sta2"), sat("sta2>sta1", "sta2", "sta1")],
        "requests": requests,
        "faults": faults,
        "expect": {"noLeaks": True},
    }


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run(sim, scenario_file, summary_file, log):
    """Runs the program and samples its resident size every few milliseconds
    of wall time until it prints its summary. Returns (status, samples as
    (wall seconds, KiB) of the run itself, wall seconds)."""
    started = time.monotonic()
    event = re.compile(r"^\s+([0-9]+\.[0-9]+)\s")
    samples = []
    ended = None
    with open(log, "w") as err:
        proc = subprocess.Popen([sim, "--scenario", scenario_file, "--json", summary_file],
                                stdout=subprocess.PIPE, stderr=err, text=True)
        done = threading.Event()

        def sample():
            while not done.is_set():
                kib = rss_kib(proc.pid)
                if kib is not None:
                    samples.append((time.monotonic() - started, kib))
                done.wait(0.005)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        last_progress = started
        for line in proc.stdout:
            if line.startswith("adapters at "):
                ended = time.monotonic() - started
                break
            m = event.match(line)
            if m and time.monotonic() - last_progress >= 2:
                last_progress = time.monotonic()
                print(f"  world {float(m.group(1)):.0f} s after {last_progress - started:.0f} s of wall time, "
                      f"{samples[-1][1] if samples else '-'} KiB resident", flush=True)
        done.set()
        sampler.join()
        proc.stdout.read()
        proc.wait()
    # At its end the runner halts the adapters and builds its summary (the
    # timeline, the series, the JSON) just before it prints it: the samples of
    # the last 5 % of the time are not the run's. On a loaded machine that end
    # took more than 2 % of a short soak's wall time, and its memory showed as
    # growth in the last quarter.
    cut = 0.95 * (ended if ended is not None else time.monotonic() - started)
    return proc.returncode, [(t, kib) for t, kib in samples if t <= cut], time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sim", required=True, help="the orvanwl-sim program")
    parser.add_argument("--duration", type=seconds, default=7200.0, help="world time (default 2h)")
    parser.add_argument("--work", help="directory for the scenario, summary and log (default: a temporary one)")
    parser.add_argument("--restarts", choices=["hang", "utility"], default="hang",
                        help="how adapters restart: the host's reset after a firmware hang (default), "
                             "or the utility's OID_WLA_RESET")
    parser.add_argument("--min-frames", type=int, default=None,
                        help="data frames the air must carry at least (default: 1,000,000 per 2 hours)")
    args = parser.parse_args()
    global RESTART
    RESTART = args.restarts
    min_frames = args.min_frames if args.min_frames is not None else int(1_000_000 * args.duration / 7200)

    work = args.work or tempfile.mkdtemp(prefix="orvanwl-soak-")
    os.makedirs(work, exist_ok=True)
    files = {k: os.path.join(work, k) for k in ("soak.json", "summary.json", "stderr.txt")}
    with open(files["soak.json"], "w") as f:
        json.dump(scenario(args.duration), f, indent=1)
    print(f"soak: {args.duration:g} s of world time, scenario {files['soak.json']}", flush=True)
    status, samples, wall = run(args.sim, files["soak.json"], files["summary.json"], files["stderr.txt"])
    if status not in (0, 1) or not os.path.exists(files["summary.json"]):
        with open(files["stderr.txt"]) as f:
            sys.stderr.write(f.read()[-4000:])
        print(f"soak: error: {args.sim} exited with status {status}; see {files['stderr.txt']}", file=sys.stderr)
        return 3
    with open(files["summary.json"]) as f:
        s = json.load(f)
    with open(os.path.join(work, "memory.txt"), "w") as f:
        f.writelines(f"{t:.6f} {kib}\n" for t, kib in samples)

    adapters = {a["name"]: a for a in s["adapters"]}
    flows = s["traffic"]
    ap = adapters["ap"]
    written = scenario(args.duration)
    resets = [r for r in written["requests"] if r.get("set") == "OID_WLA_RESET"] + written["faults"]
    air_frames = sum(a["xmitOk"] + a["xmitError"] for a in adapters.values())
    taken = sum(f["sent"] for f in flows)
    delivered = sum(f["delivered"] for f in flows)
    lost = sum(f["lost"] for f in flows)
    air_lost = sum(a["xmitError"] for a in adapters.values())
    not_forwarded = max(ap["indicated"] - ap["relayed"], 0)
    unexplained = max(lost - air_lost - not_forwarded, 0)
    reset_bound = len(resets) * (len(flows) * QUEUE + CARD_FRAMES) + len(flows) * QUEUE + CARD_FRAMES

    checks = []
    def check(name, ok, found):
        checks.append((name, ok, found))

    check("ran to its end", s["aborted"] is None and s["interrupted"] is None and status == 0,
          f"exit {status}, aborted: {s['aborted']}")
    check(f"at least {min_frames} data frames on the air", air_frames >= min_frames, f"{air_frames}")
    check("every frame taken delivered or lost", all(f["delivered"] + f["lost"] == f["sent"] for f in flows),
          ", ".join(f"{f['name']}: {f['sent']} = {f['delivered']} + {f['lost']}" for f in flows))
    # A flow that stops (a sender whose queue never moves again) leaves the air to the other.
    check("every flow kept going: at least a quarter of the deliveries each",
          all(4 * f["delivered"] >= delivered for f in flows),
          ", ".join(f"{f['name']}: {f['delivered']}" for f in flows))
    check("no frame delivered twice", all(f["duplicates"] == 0 for f in flows),
          ", ".join(f"{f['name']}: {f['duplicates']}" for f in flows))
    check("losses beyond the air's and the relay's within the restarts' share", unexplained <= reset_bound,
          f"{unexplained} frames for {len(resets)} restarts (at most {reset_bound})")
    for name in ("sta1", "sta2"):
        a = adapters[name]
        mine = [f for f in flows if f["name"].startswith(name + ">")]
        check(f"{name}: every send answered", a["sent"] == sum(f["sent"] + f["dropped"] for f in mine),
              f"handed {a['sent']}, taken {sum(f['sent'] for f in mine)} + dropped {sum(f['dropped'] for f in mine)}")
        check(f"{name}: connected at the end", a["state"] == "connected", a["state"])
        taken_here = sum(f["sent"] for f in mine)
        check(f"{name}: completed all it took but its last queue",
              a["completed"] <= taken_here and taken_here - a["completed"] <= QUEUE,
              f"completed {a['completed']} of {taken_here}")
    for name, a in adapters.items():
        hangs = sum(1 for f in written["faults"] if f["adapter"] == name)
        check(f"{name}: each hang answered by one reset", a["resets"] == hangs, f"{hangs} hangs, {a['resets']} resets")
    check("every send completed once, nothing left at halt (noLeaks)",
          all(e["passed"] for e in s["expectations"]) and all(not a["leftAtHalt"] for a in adapters.values()),
          "; ".join(e["found"] for e in s["expectations"]))

    quarters = []
    if samples:
        end = samples[-1][0]  # quarters of wall time: the world runs at a steady pace
        for q in range(4):
            part = [kib for t, kib in samples if q * end / 4 <= t <= (q + 1) * end / 4]
            quarters.append(max(part) if part else None)
    first, last = (quarters[0], quarters[3]) if len(quarters) == 4 else (None, None)
    # A run of a fraction of a second leaves no samples in some quarter.
    if (first is None or last is None) and args.duration < 300:
        print("memory            not measured: the run was too short to sample (take 5min or more)")
    else:
        check("memory flat: last quarter's peak within 5 % of the first's",
              first is not None and last is not None and last <= first * 1.05,
              "no samples" if first is None or last is None else f"{first} KiB, then {last} KiB ({(last - first) / first * 100:+.1f} %)")

    world = s["worldSeconds"]
    print(f"world time        {world:.0f} s in {wall:.1f} s of wall time ({world / max(wall, 1e-9):.0f} x)")
    print(f"data frames       {air_frames} on the air (xmitOk + xmitError of all cards), {ap['relayed']} relayed")
    print(f"frames taken      {taken} by the stations' drivers, {delivered} delivered")
    print(f"not taken         dropped while disconnected {sum(f['dropped'] for f in flows)}, "
          f"queue full {sum(f.get('queueDrops', 0) for f in flows)}, not running {sum(f['notSent'] for f in flows)}")
    print(f"lost              {lost}: on the air {air_lost}, not forwarded {not_forwarded}, "
          f"to {len(resets)} restarts and in flight at the end {unexplained}")
    print(f"completions       " + ", ".join(f"{n} {adapters[n]['completed']} of the {adapters[n]['sent']} handed to its driver" for n in ("sta1", "sta2")))
    print(f"restarts          " + ", ".join(f"{n} {a['resets']}" for n, a in adapters.items()))
    print(f"memory (VmRSS)    peak by quarter: " + ", ".join(f"{q} KiB" if q else "-" for q in quarters)
          + f" ({len(samples)} samples)")
    for name, ok, found in checks:
        print(f"  {'pass' if ok else 'FAIL'}  {name} ({found})")
    failed = [c for c in checks if not c[1]]
    print("soak: pass" if not failed else f"soak: FAIL ({len(failed)} checks)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

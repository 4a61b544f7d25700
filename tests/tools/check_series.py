#!/usr/bin/python3
"""Checks the summary's series over time against the run's totals, at the
default interval and at intervals that force merges.

    check_series.py PROGRAM WORKDIR SCENARIO...

For each scenario: per flow the frames add up to its delivered frames and
the delay distribution counts them all; each interval's delays are ordered
(least <= median <= greatest, within the flow's); the air time, retries,
damaged frames, resets and the largest send queue are the same whatever the
interval, merged or not; a merged series stays within its cap at a power of
two times the interval asked for; a second run writes the same bytes (but
for the wall-clock members)."""
import json
import os
import subprocess
import sys

program, workdir, *scenarios = sys.argv[1:]
os.makedirs(workdir, exist_ok=True)
failures = []


def check(what, ok, detail=""):
    print(f"{'ok  ' if ok else 'FAIL'}  {what}" + ("" if ok or not detail else f": {detail}"))
    if not ok:
        failures.append(what)


def run(scenario, name, *extra):
    out = os.path.join(workdir, name + ".json")
    result = subprocess.run([program, "--quiet", "--scenario", scenario, "--json", out, *extra],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode not in (0, 1):
        raise RuntimeError(f"{name}: exit {result.returncode}: {result.stderr}")
    with open(out) as f:
        text = f.read()
    return text, json.loads(text)


def col(holder, name, n):
    return holder.get(name) or [0] * n


def totals(series):
    """What must not depend on the interval."""
    n = series["count"]
    out = {}
    for r in series["radios"]:
        for kind in ("data", "ack", "rtsCts", "management", "beacon", "damaged"):
            out[f"{r['adapter']} air {kind}"] = sum(col(r["airUs"], kind, n))
        out[f"{r['adapter']} retries"] = sum(col(r, "retries", n))
        out[f"{r['adapter']} damaged frames"] = sum(col(r, "damagedFrames", n))
    for a in series["adapters"]:
        out[f"{a['name']} resets"] = sum(col(a, "resets", n))
        out[f"{a['name']} most queued"] = max(col(a, "sendQueueMax", n), default=0)
    for f in series["flows"]:
        out[f"{f['name']} frames"] = sum(col(f, "frames", n))
        out[f"{f['name']} bytes"] = sum(col(f, "bytes", n))
        out[f"{f['name']} least delay"] = min((d for d in f.get("delayMinUs", []) if d is not None),
                                              default=None)
        out[f"{f['name']} greatest delay"] = max(
            (d for d in f.get("delayMaxUs", []) if d is not None), default=None)
    return out


def without_wall(text):
    summary = json.loads(text)
    del summary["wall"]
    return summary


for scenario in scenarios:
    name = os.path.splitext(os.path.basename(scenario))[0]
    text, summary = run(scenario, name)
    series = summary["series"]
    n = series["count"]
    check(f"{name}: {n} intervals of 100 ms cover the run",
          series["intervalUs"] == 100000 and n * 100000 >= summary["worldSeconds"] * 1e6)
    for f, flow in zip(series["flows"], summary["traffic"]):
        frames = col(f, "frames", n)
        check(f"{name}: {f['name']}: its frames add up to its {flow['delivered']} delivered",
              sum(frames) == flow["delivered"], str(sum(frames)))
        check(f"{name}: {f['name']}: its delay distribution counts them all",
              sum(c for _, c in f["delayHistogram"]) == flow["delivered"])
        ordered = all(lo is None and mid is None and hi is None and k == 0 or
                      lo is not None and lo <= mid <= hi and k > 0
                      for lo, mid, hi, k in zip(col(f, "delayMinUs", n), col(f, "delayMedianUs", n),
                                                col(f, "delayMaxUs", n), frames))
        check(f"{name}: {f['name']}: each interval's least <= median <= greatest", ordered)
        if "minUs" in flow:
            t = totals(series)
            check(f"{name}: {f['name']}: least and greatest delay as the totals say",
                  t[f"{f['name']} least delay"] == flow["minUs"] and
                  t[f"{f['name']} greatest delay"] == flow["maxUs"],
                  f"{t[f['name'] + ' least delay']}..{t[f['name'] + ' greatest delay']} "
                  f"against {flow['minUs']}..{flow['maxUs']}")
    for a in series["adapters"]:
        resets = next(x["resets"] for x in summary["adapters"] if x["name"] == a["name"])
        check(f"{name}: {a['name']}: its resets as the adapter's ({resets})",
              sum(col(a, "resets", n)) == resets)
    base = totals(series)
    for interval in ("7ms", "1ms"):
        _, merged = run(scenario, f"{name}-{interval}", "--interval", interval)
        m = merged["series"]
        asked = m["requestedIntervalUs"]
        factor = m["intervalUs"] // asked
        check(f"{name} at {interval}: within the cap ({m['count']} of {m['cap']} intervals of "
              f"{m['intervalUs']} us)",
              m["count"] <= m["cap"] and m["intervalUs"] == asked * factor and
              factor & (factor - 1) == 0 and (m["count"] - 1) * m["intervalUs"] <
              merged["worldSeconds"] * 1e6 + 2e6)
        differ = {k: (v, totals(m).get(k)) for k, v in base.items() if totals(m).get(k) != v}
        check(f"{name} at {interval}: the same totals as at 100 ms", not differ, str(differ)[:400])
    again, _ = run(scenario, name + "-again")
    check(f"{name}: a second run writes the same summary", without_wall(again) == without_wall(text))

failed = {what.split(":")[0].split(" at ")[0] for what in failures}
print(f"{len(scenarios) - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failures else 0)

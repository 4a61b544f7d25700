"""What a sweep found: summary.json, summary.csv, the table and index.html."""

import csv
import io
import json
import math
import os

from . import page, stats, store

SCHEMA_VERSION = 1


def _write_whole(path, text):
    """Written under a temporary name and renamed: a reader never sees half a file."""
    temp = os.path.join(os.path.dirname(path) or ".", f".{os.path.basename(path)}.{os.getpid()}")
    with open(temp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(temp, path)


def fmt(value, half=None):
    if value is None:
        return "-"
    if half is not None and half > 0:
        decimals = min(6, max(0, 1 - math.floor(math.log10(half))))
        return f"{value:.{decimals}f} ± {half:.{decimals}f}"
    return f"{value:.6g}"


class Report:
    def __init__(self, sweep, version, records):
        self.sweep = sweep
        self.version = version
        self.records = records  # {(point index, seed): record or None}
        self.problems = []
        self.unfinished = []
        self.expectations_failed = 0
        self.points = []
        counts = {"total": 0, "passed": 0, "failed": 0, "notFinished": 0, "missing": 0}
        for point in sweep.points:
            values = {m["name"]: [] for m in sweep.metrics}
            runs = {"finished": 0, "notFinished": 0, "missing": 0}
            for seed in sweep.seeds:
                counts["total"] += 1
                r = records.get((point.index, seed))
                if r is None:
                    runs["missing"] += 1
                    counts["missing"] += 1
                    continue
                if r["status"] not in store.FINISHED:
                    runs["notFinished"] += 1
                    counts["notFinished"] += 1
                    self.unfinished.append({"key": r["key"], "point": point.index, "seed": seed,
                                            "status": r["status"], "exit": r["exit"], "signal": r["signal"],
                                            "output": f"runs/{r['key']}/output.txt"})
                    continue
                runs["finished"] += 1
                counts[r["status"]] += 1
                if r["status"] == "failed":
                    self.expectations_failed += 1
                for m, (v, why) in zip(sweep.metrics, r["values"]):
                    if v is None:
                        self.problems.append({"metric": m["name"], "point": point.index, "seed": seed, "why": why})
                    else:
                        values[m["name"]].append(v)
            self.points.append({"index": point.index, "parameters": point.values, "runs": runs,
                                "metrics": {name: stats.describe(v) for name, v in values.items()}})
        self.counts = counts

    def document(self):
        return {
            "schemaVersion": SCHEMA_VERSION,
            "sweep": self.sweep.name,
            "description": self.sweep.description,
            "runner": self.version,
            "parameters": [{"name": p.name, "values": p.values} for p in self.sweep.parameters],
            "combine": self.sweep.combine,
            "seeds": self.sweep.seeds,
            "metrics": [{"name": m["name"], "pointer": m["pointer"], "reduce": m.get("reduce"),
                         "scale": m.get("scale", 1), "unit": m.get("unit")} for m in self.sweep.metrics],
            "runs": self.counts,
            "points": self.points,
            "unfinished": self.unfinished,
            "problems": self.problems,
        }

    def csv(self):
        out = io.StringIO()
        w = csv.writer(out, lineterminator="\n")
        names = [p.name for p in self.sweep.parameters]
        w.writerow(["point"] + names + ["metric", "n", "mean", "stddev", "ci95_low", "ci95_high",
                                        "min", "median", "max"])
        for pt in self.points:
            for m in self.sweep.metrics:
                s = pt["metrics"][m["name"]]
                ci = s["ci95"] or [None, None]
                cells = [s["mean"], s["stddev"], ci[0], ci[1], s["min"], s["median"], s["max"]]
                w.writerow([pt["index"] + 1] + [_cell(pt["parameters"][n]) for n in names] + [m["name"], s["n"]]
                           + ["" if c is None else repr(c) for c in cells])
        return out.getvalue()

    def write(self, out):
        doc = self.document()
        _write_whole(os.path.join(out, "summary.json"), json.dumps(doc, indent=2, ensure_ascii=False) + "\n")
        _write_whole(os.path.join(out, "summary.csv"), self.csv())
        _write_whole(os.path.join(out, "index.html"), page.render(doc))

    def table(self, stream):
        names = [p.name for p in self.sweep.parameters]
        metrics = self.sweep.metrics
        header = ["#"] + names + [m["name"] + (f" ({m['unit']})" if m.get("unit") else "") for m in metrics] + ["n"]
        rows = []
        for pt in self.points:
            cells = [str(pt["index"] + 1)] + [_cell(pt["parameters"][n]) for n in names]
            for m in metrics:
                s = pt["metrics"][m["name"]]
                half = None if s["ci95"] is None else (s["ci95"][1] - s["ci95"][0]) / 2
                cells.append(fmt(s["mean"], half))
            cells.append(str(pt["runs"]["finished"]))
            rows.append(cells)
        widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
        right = [False] + [True] * (len(header) - 1)
        for r in [header, ["-" * w for w in widths]] + rows:
            stream.write("  ".join(c.rjust(w) if rt else c.ljust(w) for c, w, rt in zip(r, widths, right)).rstrip() + "\n")
        stream.write("(mean ± the half-width of its 95 % confidence interval, Student's t; n finished runs)\n")

    def notes(self, stream, out):
        for u in self.unfinished:
            stream.write(f"not finished: point {u['point'] + 1}, seed {u['seed']}: {u['status']}"
                         f"{'' if u['exit'] is None else ' (exit status %d)' % u['exit']}"
                         f"{'' if not u['signal'] else ' (signal %d)' % u['signal']}: "
                         f"{os.path.join(out, u['output'])}\n")
        seen = set()
        for p in self.problems:
            if (p["metric"], p["why"]) not in seen:
                seen.add((p["metric"], p["why"]))
                stream.write(f"metric '{p['metric']}': {p['why']} (point {p['point'] + 1}, seed {p['seed']})\n")
        if self.expectations_failed:
            stream.write(f"{self.expectations_failed} runs finished with an expectation that failed "
                         f"(their summary says which)\n")
        c = self.counts
        stream.write(f"{c['total']} runs: {c['passed']} passed, {c['failed']} failed an expectation, "
                     f"{c['notFinished']} not finished, {c['missing']} not run; "
                     f"{os.path.join(out, 'index.html')}\n")


def _cell(v):
    return v if isinstance(v, str) else json.dumps(v)


def dry_run(sweep, runs, todo, version, out):
    pending = {(job["point"], job["seed"]) for job in todo}
    names = [p.name for p in sweep.parameters]
    print(f"{sweep.name}: {len(sweep.points)} points x {len(sweep.seeds)} seeds = {len(runs)} runs "
          f"({len(runs) - len(todo)} done in {out}, {len(todo)} to run; runner {version})")
    widths = [max(len(n), *(len(_cell(pt.values[n])) for pt in sweep.points)) for n in names]
    print("  ".join(["#".rjust(4)] + [n.rjust(w) for n, w in zip(names, widths)] + ["to run"]))
    for pt in sweep.points:
        left = sum(1 for s in sweep.seeds if (pt.index, s) in pending)
        print("  ".join([str(pt.index + 1).rjust(4)] + [_cell(pt.values[n]).rjust(w) for n, w in zip(names, widths)]
                        + [f"{left} of {len(sweep.seeds)}"]))

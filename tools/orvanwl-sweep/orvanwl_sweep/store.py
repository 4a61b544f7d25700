"""The results directory: one folder per run, keyed by what decides its result."""

import concurrent.futures
import hashlib
import json
import multiprocessing
import os
import shutil

from . import stats, sweepfile

FINISHED = ("passed", "failed")


def run_key(scenario_text, seed, version):
    """The scenario as run (its JSON, canonical), the seed and the runner's version."""
    return key_of_canonical(sweepfile.canonical(scenario_text), seed, version)


def key_of_canonical(canonical_text, seed, version):
    h = hashlib.sha256()
    for part in (canonical_text, str(seed), version):
        h.update(part.encode("utf-8"))
        h.update(b"\0")
    return h.hexdigest()[:24]


def status_of(outcome):
    """What became of a run, from its exit status."""
    code = outcome.get("exit")
    if outcome.get("lost"):
        return "lost"
    if code is None:
        return "crashed"
    return {0: "passed", 1: "failed", 2: "refused", 3: "stopped"}.get(code, "crashed")


def record_of(job, outcome):
    """What result.json says of a run: what it was, where it ran, how it ended."""
    return {"key": job["key"], "point": job["point"], "parameters": job["parameters"], "seed": job["seed"],
            "runner": job["runner"], "status": status_of(outcome), "exit": outcome.get("exit"),
            "signal": outcome.get("signal"), "wall": round(outcome.get("wall") or 0.0, 6),
            "host": outcome.get("host")}


def with_values(record, summary_path, metrics):
    """A finished run's record with each metric's value (value, why not) taken from
    its summary; None when the summary cannot be read (a run not written whole)."""
    if record is None or record.get("status") not in FINISHED:
        return record
    try:
        with open(summary_path, encoding="utf-8") as f:
            summary = json.load(f)
    except (OSError, ValueError):
        return None
    record["values"] = [stats.metric_value(summary, m) for m in metrics]
    return record


def _write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Store:
    def __init__(self, out):
        self.out = out
        self.runs = os.path.join(out, "runs")

    def prepare(self):
        os.makedirs(self.runs, exist_ok=True)
        # Folders of runs being written when an earlier sweep stopped.
        for name in os.listdir(self.runs):
            if name.startswith(".tmp-") or name.startswith(".old-"):
                shutil.rmtree(os.path.join(self.runs, name), ignore_errors=True)

    def folder(self, key):
        return os.path.join(self.runs, key)

    def status(self, key):
        """The run's record without its summary (whether it finished), or None."""
        try:
            with open(os.path.join(self.folder(key), "result.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def load(self, key, metrics):
        """The run's record with each metric's value (value, why not) taken from its
        summary, or None when the run is missing or was not written whole."""
        return with_values(self.status(key), os.path.join(self.folder(key), "summary.json"), metrics)

    def load_all(self, keys, metrics, jobs, parallel_from=200):
        """load() of every key. The summaries are read and their metrics taken by
        `jobs` processes: a sweep of many short runs would otherwise wait on this
        one process reading them one after another."""
        keys = list(keys)
        if jobs <= 1 or len(keys) < parallel_from:
            return [self.load(key, metrics) for key in keys]
        chunk = -(-len(keys) // (jobs * 4))
        with concurrent.futures.ProcessPoolExecutor(
                max_workers=jobs, mp_context=multiprocessing.get_context("fork")) as pool:
            return list(pool.map(load_one, [(self.out, key, metrics) for key in keys], chunksize=chunk))

    def start(self, key):
        """A folder for a run to work in; finish() renames it into place."""
        temp = os.path.join(self.runs, f".tmp-{key}-{os.urandom(4).hex()}")
        os.mkdir(temp)
        return temp

    def finish(self, temp, key, record, output):
        """The run's output and record beside its scenario and summary, and the folder renamed to its key."""
        _write(os.path.join(temp, "output.txt"), output or "")
        # result.json last: a folder without it is a run not done.
        _write(os.path.join(temp, "result.json"), json.dumps(record, indent=2, ensure_ascii=False) + "\n")
        final = self.folder(key)
        if os.path.exists(final):
            old = os.path.join(self.runs, f".old-{key}-{os.urandom(4).hex()}")
            os.rename(final, old)
            shutil.rmtree(old, ignore_errors=True)
        os.rename(temp, final)

    def save(self, key, scenario_text, record, outcome):
        """Writes the run's folder under a temporary name and renames it into place."""
        temp = self.start(key)
        _write(os.path.join(temp, "scenario.json"), scenario_text)
        if outcome.get("summary") is not None:
            _write(os.path.join(temp, "summary.json"), outcome["summary"])
        self.finish(temp, key, record, outcome.get("output"))


def load_one(args):
    """Store(out).load(key, metrics) of args = (out, key, metrics): one task of load_all."""
    out, key, metrics = args
    return Store(out).load(key, metrics)

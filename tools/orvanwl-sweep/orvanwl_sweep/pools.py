"""Where runs go: a pool of local processes, or a Dask distributed cluster."""

import concurrent.futures
import multiprocessing
import os
import signal

from . import store, task


_running = []  # in a worker process: the runner it waits for


def _worker_start():
    # Ctrl-C reaches the sweep, which stops its workers with SIGTERM: a worker
    # then ends its runner (in a session of its own) and itself at once.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, _worker_stop)


def _worker_stop(signum, frame):
    for proc in _running:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os._exit(128 + signum)


def _run_and_save(job, sim, out, metrics):
    """In a worker process: runs one job in its folder-to-be and renames it into place;
    returns its record with its metrics' values (None: its summary could not be read)."""
    results = store.Store(out)
    work = results.start(job["key"])
    outcome = task.run_in(work, job["text"], sim, _running.append, _running.remove)
    record = store.record_of(job, outcome)
    results.finish(work, job["key"], record, outcome["output"])
    return store.with_values(record, os.path.join(results.folder(job["key"]), "summary.json"), metrics)


class LocalPool:
    """Worker processes, one per job, each starting its runs and writing their folders.

    The runs' bookkeeping (hashing, files, renames, the metrics out of the
    summary) is done beside each run, not in this process, so that short runs
    keep every core busy.
    """

    def __init__(self, jobs, sim, out, version=None):
        self.jobs = jobs
        self.sim = sim
        self.out = out
        self.executor = None
        self.query = version
        self.metrics = None
        self.ending = None

    def describe(self):
        return f"{self.jobs} local job{'s' if self.jobs != 1 else ''}"

    def version(self):
        query, self.query = self.query, None
        return query.result() if query else task.version(self.sim)

    def fork(self):
        """Starts the workers (forking them costs about a millisecond each: the sweep
        does it while the sweep file is being checked)."""
        if self.executor is None:
            self.executor = concurrent.futures.ProcessPoolExecutor(
                max_workers=self.jobs, mp_context=multiprocessing.get_context("fork"),
                initializer=_worker_start)
            self.executor.submit(int)  # the workers are forked at the first task

    def load_all(self, results, keys, metrics, parallel_from=200):
        """results.load_all(keys, metrics): by the workers once they are forked (a
        process forked again beside the pool's threads could inherit a lock held)."""
        if self.executor is None or len(keys) < parallel_from:
            return results.load_all(keys, metrics, self.jobs, parallel_from)
        chunk = -(-len(keys) // (self.jobs * 4))
        return list(self.executor.map(store.load_one, [(results.out, key, metrics) for key in keys], chunksize=chunk))

    def start(self, todo, metrics):
        """Ready to run `todo`, taking `metrics` out of each run's summary."""
        self.metrics = metrics
        if todo:
            self.fork()

    def submit(self, job):
        return self.executor.submit(_run_and_save, job, self.sim, self.out, self.metrics)

    def completed(self, futures, jobs):
        for f in concurrent.futures.as_completed(futures):
            try:
                yield jobs[f], f.result()
            except concurrent.futures.process.BrokenProcessPool:
                raise KeyboardInterrupt from None  # a worker was stopped: so is the sweep

    def stop(self):
        """Ends every run still going (Ctrl-C, SIGTERM): their results are not kept."""
        if self.executor is None:
            return
        processes = list((self.executor._processes or {}).values())
        for p in processes:
            try:
                os.kill(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.executor.shutdown(wait=True, cancel_futures=True)
        self.executor = None

    def release(self):
        """Tells the workers to end, and lets them while the sweep writes its report."""
        if self.executor is not None:
            self.ending = (self.executor._executor_manager_thread, list((self.executor._processes or {}).values()))
            self.executor.shutdown(wait=False)
            self.executor = None

    def close(self):
        """The workers ended (none is left behind the sweep)."""
        self.release()
        if self.ending:
            thread, processes = self.ending
            if thread is not None:
                thread.join()
            for p in processes:
                p.join()
            self.ending = None


def _outcome(future):
    try:
        return future.result()
    except Exception as e:  # a worker lost for good, a task that could not run
        return {"exit": None, "signal": None, "summary": None, "wall": 0.0, "lost": True,
                "output": f"the run did not complete: {type(e).__name__}: {e}\n", "host": None}


class DaskPool:
    """Runs on an existing cluster: each run a task, its result sent back here."""

    def __init__(self, address, sim, ship, out):
        self.out = out
        try:
            import cloudpickle
            from distributed import Client
        except ImportError:
            raise SystemExit("orvanwl-sweep: error: --scheduler needs Dask's distributed module: "
                             "apt-get install python3-distributed (and run with /usr/bin/python3)") from None
        # The task travels by value: workers need not have this package.
        cloudpickle.register_pickle_by_value(task)
        self.address = address
        self.sim = sim
        try:
            self.client = Client(address, timeout=20)
        except (OSError, TimeoutError) as e:
            raise SystemExit(f"orvanwl-sweep: error: cannot reach the Dask scheduler at {address}: {e} "
                             "(start one with `dask scheduler`, and workers with `dask worker ADDRESS`)") from None
        self.shipped = None
        if ship:
            binaries = {}
            for name in ("orvanwl-sim", "orvanwl-sim-reslist"):
                path = os.path.join(os.path.dirname(sim), name) if name != "orvanwl-sim" else sim
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        binaries[name] = f.read()
            [self.shipped] = self.client.scatter([binaries], broadcast=True)
        self.workers = len(self.client.scheduler_info().get("workers", {}))

    def describe(self):
        return f"the Dask cluster at {self.address} ({self.workers} worker{'s' if self.workers != 1 else ''})"

    def version(self):
        versions = self.client.run(task.version, self.sim, None if self.shipped is None else self.client.gather(self.shipped))
        found = sorted(set(versions.values()))
        if not found:
            raise SystemExit(f"orvanwl-sweep: error: the Dask cluster at {self.address} has no worker")
        if len(found) > 1:
            raise SystemExit("orvanwl-sweep: error: the workers run different runners: "
                             + "; ".join(f"{w}: {v}" for w, v in sorted(versions.items()))
                             + " (give every worker the same --sim, or --ship-sim)")
        return found[0]

    def load_all(self, results, keys, metrics):
        """results.load_all(keys, metrics) in this process (the client's threads are
        running: no process is forked beside them)."""
        return results.load_all(keys, metrics, 1)

    def start(self, todo, metrics):
        self.metrics = metrics

    def submit(self, job):
        return self.client.submit(task.run, job["text"], self.sim, self.shipped, pure=False)

    def completed(self, futures, jobs):
        """Each run's result comes back here and its folder is written here."""
        from distributed import as_completed
        results = store.Store(self.out)
        for f in as_completed(futures):
            outcome = _outcome(f)
            record = store.record_of(jobs[f], outcome)
            results.save(jobs[f]["key"], jobs[f]["text"], record, outcome)
            yield jobs[f], store.with_values(record, os.path.join(results.folder(jobs[f]["key"]), "summary.json"),
                                             self.metrics)

    def stop(self):
        self.client.close()

    def release(self):
        self.client.close()

    def close(self):
        self.client.close()

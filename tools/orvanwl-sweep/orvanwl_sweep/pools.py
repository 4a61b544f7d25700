"""Where runs go: a pool of local processes, or a Dask distributed cluster."""

import concurrent.futures
import os
import signal
import threading

from . import task


class LocalPool:
    """One thread per job, each waiting on its orvanwl-sim process."""

    def __init__(self, jobs, sim, scratch):
        self.jobs = jobs
        self.sim = sim
        self.scratch = scratch
        self.executor = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
        self.running = set()
        self.lock = threading.Lock()
        self.stopping = False

    def describe(self):
        return f"{self.jobs} local job{'s' if self.jobs != 1 else ''}"

    def version(self):
        return task.version(self.sim)

    def _started(self, proc):
        with self.lock:
            self.running.add(proc)
            stopping = self.stopping
        if stopping:
            os.killpg(proc.pid, signal.SIGKILL)

    def _ended(self, proc):
        with self.lock:
            self.running.discard(proc)

    def submit(self, scenario_text):
        return self.executor.submit(task.run, scenario_text, self.sim, None, self.scratch,
                                    self._started, self._ended)

    def completed(self, futures):
        for f in concurrent.futures.as_completed(futures):
            yield f, _outcome(f)

    def stop(self):
        """Ends every run still going (Ctrl-C): their results are not kept."""
        with self.lock:
            self.stopping = True
            procs = list(self.running)
        for proc in procs:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.executor.shutdown(wait=True, cancel_futures=True)

    def close(self):
        self.executor.shutdown(wait=True)


def _outcome(future):
    try:
        return future.result()
    except Exception as e:  # a worker lost for good, a task that could not run
        return {"exit": None, "signal": None, "summary": None, "wall": 0.0, "lost": True,
                "output": f"the run did not complete: {type(e).__name__}: {e}\n", "host": None}


class DaskPool:
    """Runs on an existing cluster: each run a task, its result sent back here."""

    def __init__(self, address, sim, ship):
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

    def submit(self, scenario_text):
        return self.client.submit(task.run, scenario_text, self.sim, self.shipped, pure=False)

    def completed(self, futures):
        from distributed import as_completed
        for f in as_completed(futures):
            yield f, _outcome(f)

    def stop(self):
        self.client.close()

    def close(self):
        self.client.close()

"""Metrics out of a run's summary, and their statistics over the seeds."""

import math
import os
import statistics

from . import jsonpos

REDUCE = {
    "sum": math.fsum,
    "mean": lambda v: math.fsum(v) / len(v),
    "min": min,
    "max": max,
    "count": len,
    "last": lambda v: v[-1],
}


def metric_value(summary, metric):
    """The metric's number in one run's summary, or (None, why not)."""
    numbers = []
    found = jsonpos.matches(summary, metric["pointer"])
    if not found:
        return None, f"the summary has nothing at {metric['pointer']}"
    many = "*" in jsonpos.tokens(metric["pointer"])
    reduce = metric.get("reduce")
    scale = metric.get("scale", 1)
    if reduce == "count":
        return float(sum(1 for _, v in found if v is not None)) * scale, None
    for _, value in found:
        if isinstance(value, bool):
            numbers.append(1.0 if value else 0.0)
        elif isinstance(value, (int, float)):
            numbers.append(float(value))
        elif isinstance(value, list) and all(isinstance(x, (int, float)) and not isinstance(x, bool) for x in value):
            numbers += [float(x) for x in value]
            many = True
        elif value is None:
            continue
        else:
            return None, f"{metric['pointer']} is not a number (nor an array of numbers)"
    if not numbers:
        return (0.0, None) if reduce == "sum" else (None, f"{metric['pointer']} holds no number")
    if reduce:
        return float(REDUCE[reduce](numbers)) * scale, None
    if many or len(numbers) > 1:
        return None, f"{metric['pointer']} holds {len(numbers)} numbers: say how to reduce them (\"reduce\": \"sum\", \"mean\", ...)"
    return numbers[0] * scale, None


# Student's t at 0.975 for 1 to T975_ROWS degrees of freedom, as scipy's
# stdtrit gives it (written by make-t975-table): the same figures bit for bit,
# without the half second of CPU that loading scipy costs a short sweep.
T975_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "t975.txt")
T975_ROWS = 4999
_t975_rows = None


def needs_scipy(seeds):
    """Whether a point of this many seeds goes past the table (scipy then gives t)."""
    return seeds - 1 > T975_ROWS


def preload():
    """Loads scipy ahead of the statistics (nothing when it is missing: _t975 says so)."""
    try:
        import scipy.special  # noqa: F401
    except ImportError:
        pass


def _table():
    global _t975_rows
    if _t975_rows is None:
        with open(T975_TABLE, encoding="ascii") as f:
            _t975_rows = [float(line) for line in f if not line.startswith("#")]
    return _t975_rows


def _t975(df):
    if df <= T975_ROWS:
        return _table()[df - 1]
    return scipy_t975(df)


def scipy_t975(df):
    try:
        # The inverse of Student's t distribution function (scipy.stats.t.ppf, lighter to load).
        from scipy.special import stdtrit
    except ImportError:
        raise SystemExit("orvanwl-sweep: error: Python's scipy is missing (the confidence intervals of more "
                         f"than {T975_ROWS + 1} runs use Student's t from it): apt-get install python3-scipy") from None
    return float(stdtrit(df, 0.975))


def describe(values):
    """n, mean, standard deviation, 95 % interval (Student's t), min, median, max."""
    n = len(values)
    if n == 0:
        return {"n": 0, "mean": None, "stddev": None, "ci95": None, "min": None, "median": None, "max": None}
    mean = math.fsum(values) / n
    if n > 1:
        sd = statistics.stdev(values)
        half = _t975(n - 1) * sd / math.sqrt(n)
        ci = [mean - half, mean + half]
    else:
        sd, ci = None, None
    return {"n": n, "mean": mean, "stddev": sd, "ci95": ci, "min": min(values),
            "median": statistics.median(values), "max": max(values)}

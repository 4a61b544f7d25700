"""The sweep file: read, checked against sweep.schema.json, expanded to points."""

import copy
import itertools
import json
import os

from . import jsonpos

SCHEMA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "sweep.schema.json")
MAX_FILE = 16 << 20


class SweepFileError(Exception):
    """A sweep file that cannot be run: where, what is wrong and what to do."""

    def __init__(self, file, line, column, message):
        super().__init__(f"{file}:{line}:{column}: {message}")

    @classmethod
    def whole(cls, text):
        """The error as another process wrote it (file:line:column: message)."""
        e = cls.__new__(cls)
        Exception.__init__(e, text)
        return e


def _read_json(path, what):
    try:
        if not os.path.isfile(path):
            raise SweepFileError(path, 1, 1, f"{what} is not a regular file (give the name of a JSON file)")
        if os.path.getsize(path) > MAX_FILE:
            raise SweepFileError(path, 1, 1, f"{what} is larger than {MAX_FILE >> 20} MiB")
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise SweepFileError(path, 1, 1, f"cannot read {what}: {e.strerror}") from None
    except UnicodeDecodeError:
        raise SweepFileError(path, 1, 1, f"{what} is not UTF-8 text") from None
    try:
        return json.loads(text), jsonpos.Positions(text)
    except json.JSONDecodeError as e:
        raise SweepFileError(path, e.lineno, e.colno, f"not valid JSON: {e.msg}") from None


def _schema_message(error):
    """jsonschema's message, with the way out for the common cases."""
    if error.validator in ("oneOf", "anyOf") and error.context:
        import jsonschema
        # Of "one of these forms", what was wrong with the form it came closest to.
        # (A string that is not a pointer: its pattern, not "is not an array".)
        forms = [c for c in error.context if c.validator != "type"] or error.context
        best = jsonschema.exceptions.best_match(forms)
        if best is not None and not best.path and best.validator != "required":
            return _schema_message(best)
    if error.validator == "additionalProperties":
        allowed = sorted(error.schema.get("properties", {}))
        return f"{error.message} (the members are: {', '.join(allowed)})"
    if error.validator == "oneOf" and "pointer" in str(error.schema):
        return error.message + " (a parameter has one of 'pointer' or 'template', and one of 'values' or 'range')"
    if error.validator == "pattern" and "/" in error.schema.get("pattern", ""):
        return f"{error.message}: not a JSON pointer (one like /adapters/1/config/RTSThreshold)"
    return error.message


class Parameter:
    def __init__(self, member, at):
        self.name = member["name"]
        self.at = at
        pointer = member.get("pointer")
        self.pointers = [pointer] if isinstance(pointer, str) else pointer
        self.template = member.get("template")
        if "values" in member:
            self.values = list(member["values"])
        else:
            r = member["range"]
            self.values = _range(r["from"], r["to"], r["step"])

    def apply(self, scenario, value):
        if self.template is None:
            for p in self.pointers:
                jsonpos.assign(scenario, p, copy.deepcopy(value))
            return
        for p, item in self.template.items():
            for i in range(1, value + 1):
                jsonpos.assign(scenario, p, _substitute(item, i))


def _range(start, stop, step):
    integral = all(isinstance(x, int) for x in (start, stop, step))
    values = []
    k = 0
    while True:
        v = start + k * step
        if v > stop + (0 if integral else step * 1e-9):
            break
        values.append(v if integral else float(f"{v:.12g}"))
        k += 1
        if k > 100000:
            break
    return values


def _substitute(item, i):
    if isinstance(item, str):
        return item.replace("{i}", str(i))
    if isinstance(item, list):
        return [_substitute(x, i) for x in item]
    if isinstance(item, dict):
        return {k: _substitute(v, i) for k, v in item.items()}
    return item


class Point:
    """One combination of the parameters' values and the scenario it makes."""

    def __init__(self, index, values, scenario):
        self.index = index
        self.values = values  # {parameter name: value}
        self.scenario = scenario
        self.template = None
        self.canonical = None

    def label(self):
        return ", ".join(f"{k}={json.dumps(v)}" for k, v in self.values.items())


def checked(path):
    """The sweep file read and checked against sweep.schema.json: (its JSON, its places)."""
    try:
        import jsonschema
    except ImportError:
        raise SystemExit("orvanwl-sweep: error: Python's jsonschema module is missing: "
                         "apt-get install python3-jsonschema (and run with /usr/bin/python3)")
    doc, pos = _read_json(path, "the sweep file")
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    # Its $id names it for editors; here its references resolve within it.
    schema.pop("$id", None)
    validator = jsonschema.Draft202012Validator(schema)
    errors = sorted(validator.iter_errors(doc), key=lambda e: (len(e.absolute_path), list(map(str, e.absolute_path))))
    if errors:
        e = errors[0]
        pointer = "".join("/" + jsonpos.escape(t) for t in e.absolute_path)
        line, column = pos.place(pointer)
        if e.validator == "additionalProperties":
            extra = [k for k in e.instance if k not in e.schema.get("properties", {})]
            if extra:
                pointer = jsonpos.join(pointer, extra[0])
                line, column = pos.key_place(pointer)
        raise SweepFileError(path, line, column, f"{pointer or '/'}: {_schema_message(e)}")
    return doc, pos


class SchemaCheck:
    """checked(path) in a process of its own, forked at once.

    Loading jsonschema takes some 35 ms, as long as the rest of the tool takes
    to load: the two are done at the same time. result() gives checked()'s
    verdict here (its error raised again); the sweep reads the file's points
    only after it.
    """

    def __init__(self, path):
        self.path = path
        self.pid = None
        try:
            read, write = os.pipe()
            self.pid = os.fork()
        except OSError:
            return  # result() checks the file here
        if self.pid == 0:
            os.close(read)
            try:
                try:
                    checked(path)
                    verdict = "ok\n"
                except SweepFileError as e:
                    verdict = "invalid\n" + str(e)
                except SystemExit as e:
                    verdict = "exit\n" + str(e.code)
                data = verdict.encode("utf-8")
                while data:
                    data = data[os.write(write, data):]
            finally:
                os._exit(0)  # nothing of this process's: no buffers, no handlers
        os.close(write)
        self.fd = read

    def result(self):
        """None for a valid file; raises SweepFileError (or SystemExit) as checked() does."""
        if self.pid is None:
            checked(self.path)
            return None
        chunks = []
        try:
            while True:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    break
                chunks.append(chunk)
        finally:
            os.close(self.fd)
            os.waitpid(self.pid, 0)
            self.pid = None
        kind, _, text = b"".join(chunks).decode("utf-8", "replace").partition("\n")
        if kind == "ok":
            return None
        if kind == "invalid":
            raise SweepFileError.whole(text)
        if kind == "exit":
            raise SystemExit(text)
        checked(self.path)  # the process did not say (it was stopped): here then
        return None


class Sweep:
    def __init__(self, path, schema_check=None):
        """The sweep file read, checked (by schema_check when given) and expanded."""
        self.path = path
        if schema_check is None:
            doc, pos = checked(path)
        else:
            schema_check.result()
            doc, pos = _read_json(path, "the sweep file")
        self.doc = doc
        self.positions = pos
        self.name = doc.get("name") or os.path.splitext(os.path.basename(path))[0]
        self.description = doc.get("description", "")
        self._load_scenario()
        self.parameters = [Parameter(p, f"/parameters/{i}") for i, p in enumerate(doc["parameters"])]
        self.metrics = doc["metrics"]
        seeds = doc["seeds"]
        self.seeds = list(range(1, seeds + 1)) if isinstance(seeds, int) else list(seeds)
        self.combine = doc.get("combine", "cross")
        self._check_names()
        self.points = self._expand()

    def fail(self, pointer, message, key=False):
        line, column = self.positions.key_place(pointer) if key else self.positions.place(pointer)
        raise SweepFileError(self.path, line, column, f"{pointer}: {message}")

    def _load_scenario(self):
        s = self.doc["scenario"]
        if isinstance(s, str):
            name = s if os.path.isabs(s) else os.path.join(os.path.dirname(self.path), s)
            if not os.path.isfile(name):
                self.fail("/scenario", f"no scenario file '{s}' (file names are relative to the sweep file, "
                          f"here {os.path.dirname(os.path.abspath(self.path))})")
            self.scenario_file = name
            self.base, _ = _read_json(name, "the scenario file")
            if not isinstance(self.base, dict):
                raise SweepFileError(name, 1, 1, "a scenario is a JSON object")
        else:
            self.scenario_file = None
            self.base = s
        for pointer, value in self.doc.get("set", {}).items():
            try:
                jsonpos.assign(self.base, pointer, value)
            except (KeyError, IndexError, TypeError):
                self.fail(jsonpos.join("/set", pointer),
                          f"the scenario has no place {pointer} (its parent must exist)", key=True)

    def _check_names(self):
        for kind, items in (("parameter", self.parameters), ("metric", self.metrics)):
            seen = set()
            for i, item in enumerate(items):
                name = item.name if kind == "parameter" else item["name"]
                if name in seen:
                    self.fail(f"/{kind}s/{i}/name", f"a second {kind} named '{name}' (give each its own name)")
                seen.add(name)
        for i, p in enumerate(self.parameters):
            if p.template is not None:
                for k, v in enumerate(p.values):
                    if not isinstance(v, int) or isinstance(v, bool) or v < 0 or v > 254:
                        where = f"{p.at}/values/{k}" if "values" in self.doc["parameters"][i] else f"{p.at}/range"
                        self.fail(where, f"a template's values are counts from 0 to 254, not {json.dumps(v)}")
        if self.combine == "zip":
            lengths = {len(p.values) for p in self.parameters}
            if len(lengths) > 1:
                self.fail("/combine", "zip takes parameters with as many values each; these have "
                          + ", ".join(str(len(p.values)) for p in self.parameters)
                          + " (use \"cross\" or give each as many values)")

    def _expand(self):
        lists = [p.values for p in self.parameters]
        combos = list(itertools.product(*lists)) if self.combine == "cross" else list(zip(*lists))
        if len(combos) * len(self.seeds) > 1000000:
            self.fail("/parameters", f"{len(combos)} points of {len(self.seeds)} seeds is more than a million runs")
        points = []
        for index, combo in enumerate(combos):
            scenario = copy.deepcopy(self.base)
            for p, value in zip(self.parameters, combo):
                try:
                    p.apply(scenario, value)
                except (KeyError, IndexError, TypeError):
                    where = p.at + ("/pointer" if p.template is None else "/template")
                    self.fail(where, "the scenario has no place for it (a pointer's parent must exist "
                              "in the scenario; an array index at most its length)")
            points.append(Point(index, dict(zip((p.name for p in self.parameters), combo)), scenario))
        return points


_SEED = "\0seed\0"  # written as "\u0000seed\u0000": no scenario holds it


def _template(point):
    if point.template is None:
        scenario = dict(point.scenario)
        scenario["seed"] = _SEED
        point.template = json.dumps(scenario, indent=2, ensure_ascii=False) + "\n"
    return point.template


def scenario_as_run(point, seed):
    """The scenario text a run gets: the point's scenario with its seed.

    The point's text is written once, with a stand-in for the seed that each
    run's text replaces (a thousand seeds need not write it a thousand times).
    """
    return _template(point).replace(json.dumps(_SEED), str(int(seed)), 1)


def canonical(scenario_text):
    """The scenario's JSON with its members sorted and no spaces: what a run's key hashes."""
    return json.dumps(json.loads(scenario_text), sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def canonical_as_run(point, seed):
    """canonical(scenario_as_run(point, seed)), what the run's key hashes, made
    from the point's with the same stand-in: sorting and writing a scenario a
    thousand times costs a short sweep more than hashing it."""
    if point.canonical is None:
        whole = canonical(_template(point))
        # The stand-in must be the seed's place alone; else each run's text is sorted.
        point.canonical = whole if whole.count(json.dumps(_SEED)) == 1 else False
    if point.canonical is False:
        return canonical(scenario_as_run(point, seed))
    return point.canonical.replace(json.dumps(_SEED), str(int(seed)), 1)

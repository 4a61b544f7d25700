#!/usr/bin/python3
"""The JSON Schema and the runner agree on every member's range.

  check_schema_ranges.py SCENARIO_SCHEMA ORVANWL_SIM SCHEMA_JSON WORK_DIR

`scenario-schema --ranges` lists every numeric range the runner's scenario
tables give a member (by kind where it depends on the kind). For each, a
scenario puts the member's boundary values in a valid object of its section,
just inside (the least and the greatest) and just outside (one less, one
more; for a real number the next representable one; for a time one
microsecond, written in seconds; for a list one item), and both the JSON
Schema (python3-jsonschema) and `orvanwl-sim --check` judge it: the two must
agree, and accept just the values inside. A section without a place in
SECTIONS below fails the test, so that a new section gets one; a new member
of a known section is covered as it stands.
"""
import copy
import json
import math
import os
import subprocess
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: python3-jsonschema is not installed (Debian: apt-get install python3-jsonschema)")
    sys.exit(77)

TWO = [{"name": "a"}, {"name": "b"}]


def scenario(**members):
    out = {"duration": "5s", "adapters": copy.deepcopy(TWO)}
    out.update(members)
    return out


# Where an object of each section sits in a valid scenario: a function that
# puts the object (a dict) there, and the object's members besides the one
# tried. MEMBER_CONTEXT gives a member the others it needs (the fault that
# takes it, a bound beside the one tried).
SECTIONS = {
    "scenario": (lambda o: {**scenario(), **o}, {}),
    "adapter": (lambda o: scenario(adapters=[{"name": "a", **o}]), {}),
    "card": (lambda o: scenario(adapters=[{"name": "a", "card": o}]), {}),
    "firmware": (lambda o: scenario(adapters=[{"name": "a", "card": {"firmware": o}}]),
                 {"revision": "0x0102"}),
    "resource": (lambda o: scenario(build="resource-list",
                                    adapters=[{"name": "a", "card": {"bus": "pci"},
                                               "resources": [o]}]), {}),
    "air default": (lambda o: scenario(air={"default": o}), {}),
    "link": (lambda o: scenario(air={"links": [o]}), {"from": "a", "to": "b"}),
    "change": (lambda o: scenario(air={"changes": [o]}), {"at": "1s", "from": "a", "to": "b"}),
    "traffic": (lambda o: scenario(traffic=[o]), {"kind": "stream", "from": "a", "to": "b"}),
    "request": (lambda o: scenario(requests=[o]), {"at": "1s", "adapter": "a"}),
    "scan fields": (lambda o: scenario(requests=[{"at": "1s", "adapter": "a", "set": "OID_WLA_SCAN",
                                                  "fields": o}]), {}),
    "configuration fields": (lambda o: scenario(requests=[{"at": "1s", "adapter": "a",
                                                           "set": "OID_WLA_SET_CONFIGURATION",
                                                           "fields": o}]), {}),
    "flash-write fields": (lambda o: scenario(requests=[{"at": "1s", "adapter": "a",
                                                         "set": "OID_WLA_FLASH_WRITE",
                                                         "fields": o}]), {"revision": "0x0200"}),
    "fault": (lambda o: scenario(faults=[o]), {"at": "1s", "adapter": "a"}),
    "delivered": (lambda o: scenario(traffic=[{"name": "t", "kind": "echo", "from": "a", "to": "b"}],
                                     expect={"delivered": [o]}), {"traffic": "t"}),
    "counter": (lambda o: scenario(expect={"counters": [o]}), {"adapter": "a", "counter": "sent"}),
    "error log": (lambda o: scenario(expect={"errorLog": [o]}), {"adapter": "a", "code": 1}),
    "firmware revision": (lambda o: scenario(expect={"firmwareRevision": [o]}), {"adapter": "a"}),
}
MEMBER_CONTEXT = {
    ("request", "length"): {"query": "OID_GEN_XMIT_OK"},
    ("request", "value"): {"set": "OID_GEN_CURRENT_LOOKAHEAD"},
    ("flash-write fields", "address"): {"size": "0x10000"},
    ("fault", "nth"): {"fault": "allocation-failures"},
    ("fault", "probability"): {"fault": "allocation-failures"},
    ("fault", "seed"): {"fault": "double-fetch"},
    ("fault", "portAccess"): {"fault": "card-remove"},
    ("fault", "address"): {"fault": "flash-cell-stuck"},
    ("traffic", "count"): {"interval": "1us"},
    ("traffic", "rate"): {},
    ("delivered", "atLeast"): {"atMost": 18446744073709551615},
    ("delivered", "atMost"): {"atLeast": 0},
    ("counter", "atLeast"): {"atMost": 18446744073709551615},
    ("counter", "atMost"): {"atLeast": 0},
}
# What a traffic kind refuses of the base: a broadcast has no 'to', a
# saturating flow no pace.
KIND_DROPS = {"broadcast": ("to",), "saturate": ("interval", "rate")}
# A resource needs exactly one of port, interrupt and memory: the one tried,
# or a port beside a length.
RESOURCE_KINDS = ("port", "interrupt", "memory")


# How to make a list of n items for a member whose range is its length.
ITEMS = {
    ("scenario", "adapters"): lambda n: [{"name": f"a{i}"} for i in range(n)],
}


def values_of(r):
    """(value, inside) at and beyond each end of a range."""
    if r["type"] == "time":  # microseconds, written as seconds
        low, high = int(r["min"]), int(r["max"])
        return [(low / 1e6, True), (high / 1e6, True), ((low - 1) / 1e6, False),
                ((high + 1) / 1e6, False)]
    if r["type"] == "items":
        make = ITEMS[(r["section"], r["member"])]
        low, high = int(r["min"]), int(r["max"])
        return [(make(n), n >= low and n <= high) for n in (low, high, low - 1, high + 1) if n >= 0]
    if r["type"] == "integer":
        low, high = int(r["min"]), int(r["max"])
        return [(low, True), (high, True), (low - 1, False), (high + 1, False)]
    low, high = float(r["min"]), float(r["max"])
    return [(low, True), (high, True), (math.nextafter(low, -math.inf), False),
            (math.nextafter(high, math.inf), False)]


def case_scenarios(r):
    """(name, scenario, inside) for each boundary value of range r."""
    place = SECTIONS.get(r["section"])
    if place is None or (r["type"] == "items" and (r["section"], r["member"]) not in ITEMS):
        return None
    put, base = place
    member = r["member"]
    for value, inside in values_of(r):
        obj = dict(base)
        obj.update(MEMBER_CONTEXT.get((r["section"], member), {}))
        if r["section"] == "resource" and member not in RESOURCE_KINDS:
            obj["port"] = "0x300"
        if "when" in r:
            for kind in r["when"]["values"]:
                o = dict(obj, **{r["when"]["member"]: kind, member: value})
                for drop in KIND_DROPS.get(kind, ()):
                    o.pop(drop, None)
                yield f"{r['section']}/{member}={value} ({r['when']['member']} {kind})", put(o), inside
        else:
            obj[member] = value
            shown = f"{len(value)} items" if isinstance(value, list) else value
            yield f"{r['section']}/{member}={shown}", put(obj), inside


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    schema_program, sim, schema_file, work = argv[1:]
    with open(schema_file, encoding="utf-8") as f:
        validator = jsonschema.Draft7Validator(json.load(f))
    ranges = json.loads(subprocess.run([schema_program, "--ranges"], check=True, capture_output=True,
                                       text=True).stdout)
    os.makedirs(work, exist_ok=True)
    problems = []
    cases = 0
    for r in ranges:
        generated = case_scenarios(r)
        if generated is None:
            problems.append(f"section '{r['section']}' (member {r['member']}, {r['type']}) has no "
                            f"place in SECTIONS (or, for a list, ITEMS) of "
                            f"{os.path.basename(__file__)}: add one")
            continue
        # A member's range without the kind ranges that narrow it: tried with a
        # kind they do not narrow (a saturating flow's count).
        if "when" not in r and any(k.get("when") and k["section"] == r["section"] and
                                   k["member"] == r["member"] for k in ranges):
            narrowed = [k for k in ranges if k.get("when") and k["section"] == r["section"] and
                        k["member"] == r["member"]]
            others = {"saturate"} if r["section"] == "traffic" else set()
            others -= set(v for k in narrowed for v in k["when"]["values"])
            if not others:
                problems.append(f"{r['section']}/{r['member']}: no kind left to try the wide range with")
                continue
            def with_kind(s, kind):
                item = dict(s["traffic"][0], kind=kind)
                for drop in KIND_DROPS.get(kind, ()):
                    item.pop(drop, None)
                return {**s, "traffic": [item]}
            generated = ((name + f" (kind {kind})", with_kind(s, kind), inside)
                         for name, s, inside in case_scenarios(r) for kind in sorted(others))
        for name, text, inside in generated:
            cases += 1
            path = os.path.join(work, f"case-{cases}.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(text, f)
            schema_takes = not any(True for _ in validator.iter_errors(text))
            done = subprocess.run([sim, "--check", "--scenario", path], capture_output=True, text=True)
            runner_takes = done.returncode == 0
            # The runner's first word on the case: its problem, with the place.
            said = [line for line in (done.stdout + done.stderr).splitlines()
                    if os.path.basename(path) in line] or (done.stdout + done.stderr).splitlines()
            if schema_takes != runner_takes:
                problems.append(f"{name}: the schema {'takes' if schema_takes else 'refuses'} it, the "
                                f"runner {'takes' if runner_takes else 'refuses'} it "
                                f"({said[0].strip() if said else 'no words'})")
            elif runner_takes != inside:
                problems.append(f"{name}: both {'take' if runner_takes else 'refuse'} it, a value "
                                f"{'inside' if inside else 'outside'} the range "
                                f"({said[0].strip() if said else 'no words'})")
    for p in problems:
        print(p, file=sys.stderr)
    print(f"{len(ranges)} ranges, {cases} boundary values: "
          f"{'the schema and the runner agree on each' if not problems else f'{len(problems)} problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

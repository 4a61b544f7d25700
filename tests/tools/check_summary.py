#!/usr/bin/env python3
"""Runs orvanwl-sim on scenarios and validates each JSON summary against
tools/orvanwl-sim/summary.schema.json, with a few raw values checked too.

    check_summary.py SCHEMA PROGRAM WORKDIR SCENARIO...

Exits 77 (skipped) when the jsonschema module (Debian: python3-jsonschema)
is missing."""
import json
import os
import subprocess
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: the Python module jsonschema is missing (apt-get install python3-jsonschema)")
    sys.exit(77)

schema_file, program, workdir, *scenarios = sys.argv[1:]
with open(schema_file) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
os.makedirs(workdir, exist_ok=True)

failures = 0
for scenario in scenarios:
    name = os.path.splitext(os.path.basename(scenario))[0]
    summary_file = os.path.join(workdir, name + ".json")
    run = subprocess.run([program, "--quiet", "--scenario", scenario, "--json", summary_file,
                          "--pcap", os.path.join(workdir, name + ".pcap")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode not in (0, 1):
        print(f"{name}: exit {run.returncode}: {run.stderr}")
        failures += 1
        continue
    with open(summary_file) as f:
        summary = json.load(f)
    errors = sorted(validator.iter_errors(summary), key=lambda e: list(e.absolute_path))
    for error in errors:
        print(f"{name}: /{'/'.join(map(str, error.absolute_path))}: {error.message}")
    # Raw values: an SSID as the driver answers it, a missing BSSID as null.
    for adapter in summary["adapters"]:
        ssid = adapter["ssid"]
        if ssid is not None and ssid.startswith('"'):
            print(f"{name}: {adapter['name']}: the SSID {ssid} is quoted")
            errors.append(ssid)
        if (adapter["bssid"] is None) != (adapter["channel"] is None):
            print(f"{name}: {adapter['name']}: a BSSID without a channel, or the reverse")
            errors.append(adapter)
    failures += 1 if errors else 0
    print(f"{name}: {'does not validate' if errors else 'valid'}")
print(f"{len(scenarios) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)

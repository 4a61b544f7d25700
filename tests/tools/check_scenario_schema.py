#!/usr/bin/env python3
"""Validates scenario files against tools/orvanwl-sim/scenario.schema.json:
every file before "--refused" must pass, every file after it must not.

    check_scenario_schema.py SCHEMA VALID... [--refused INVALID...]

Exits 77 (skipped) when the jsonschema module (Debian: python3-jsonschema)
is missing."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: the Python module jsonschema is missing (apt-get install python3-jsonschema)")
    sys.exit(77)

schema_file, *files = sys.argv[1:]
valid = files[:files.index("--refused")] if "--refused" in files else files
refused = files[files.index("--refused") + 1:] if "--refused" in files else []
with open(schema_file) as f:
    schema = json.load(f)
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)

failures = 0
for name in valid + refused:
    with open(name) as f:
        scenario = json.load(f)
    errors = sorted(validator.iter_errors(scenario), key=lambda e: list(e.absolute_path))
    if name in valid and errors:
        for e in errors:
            print(f"{name}: /{'/'.join(map(str, e.absolute_path))}: {e.message}")
        failures += 1
    elif name in refused and not errors:
        print(f"{name}: the schema takes it, but orvanwl-sim refuses it")
        failures += 1
print(f"{len(valid)} scenarios valid, {len(refused)} refused; {failures} wrong")
sys.exit(1 if failures else 0)

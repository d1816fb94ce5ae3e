#!/usr/bin/env python3
"""Reads every fixture that should be valid TOML with Python's tomllib, so that a reader-fault
row of the tests is known to start from a valid document. Files under invalid/ are skipped."""
import pathlib
import sys
import tomllib

root = pathlib.Path(sys.argv[1])
bad = 0
count = 0
for path in sorted(root.rglob("*.toml")):
    if "invalid" in path.relative_to(root).parts:
        continue
    count += 1
    try:
        tomllib.loads(path.read_text(encoding="utf-8"))
    except Exception as e:  # noqa: BLE001
        print(f"{path}: {e}")
        bad += 1
print(f"{count} fixtures read, {bad} refused")
sys.exit(1 if bad or count == 0 else 0)

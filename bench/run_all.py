"""Runs every benchmark script of this folder, one after another."""

import pathlib
import subprocess
import sys

here = pathlib.Path(__file__).parent
status = 0
for script in sorted(here.glob("bench_*.py")):
    print(f"\n## {script.stem}\n", flush=True)
    status |= subprocess.call([sys.executable, str(script)])
sys.exit(status)

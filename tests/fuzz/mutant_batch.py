#!/usr/bin/env python3
"""One-byte mutants of the real sets, converted as one batch by one run of the
tool: every file must be announced once and answered once (its set written,
or its failure named on standard error), and the tool must not die.

    tests/fuzz/mutant_batch.py QUILLON_CONVERT [MUTANTS_PER_SET] [SEED] [-- TOOL OPTIONS...]

Half of the mutants change a byte of the first 8 KiB (HDF5's superblock and
object headers), half one of the first 200 KB. Prints the counts, the
failures by reason, and exits 1 when a rule is broken."""
import collections
import os
import random
import re
import subprocess
import sys
import tempfile
import time


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    tool = os.path.abspath(args[0])
    per_set = int(args[1]) if len(args) > 1 else 300
    seed = int(args[2]) if len(args) > 2 else 5
    shared = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "sofa")
    sets = sorted(f for f in os.listdir(shared) if f.endswith(".sofa"))
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as work:
        inputs = []
        os.mkdir(os.path.join(work, "in"))
        for name in sets:
            data = open(os.path.join(shared, name), "rb").read()
            for i in range(per_set):
                mutant = bytearray(data)
                span = min(len(data), 8192 if i % 2 == 0 else 200000)
                mutant[rng.randrange(span)] ^= 1 << rng.randrange(8)
                path = os.path.join(work, "in", f"{name[:-5]}-{i}.sofa")
                open(path, "wb").write(mutant)
                inputs.append(path)
        start = time.monotonic()
        run = subprocess.run([tool, "-k", *extra, os.path.join(work, "in"), os.path.join(work, "out")],
                             capture_output=True, text=True, errors="replace")
        seconds = time.monotonic() - start
        out, err = run.stdout, run.stderr
        broken = []
        converted = failed = 0
        reasons = collections.Counter()
        for path in inputs:
            announced = out.count(f"SOFA filename: {path}\n")
            base = os.path.join(work, "out", os.path.basename(path)[:-5])
            wrote = out.count(f"sucessfully wrote TN file: {base}\n")
            failures = re.findall(re.escape(f"quillon-convert: {path}: ") + r"(.*)\n", err)
            if announced != 1 or wrote + len(failures) != 1:
                broken.append(f"{path}: announced {announced}, written {wrote}, failures {len(failures)}")
            converted += wrote
            failed += len(failures)
            for reason in failures:
                reasons[reason] += 1
        print(f"{len(inputs)} mutants of {', '.join(sets)} (seed {seed}) in {seconds:.1f} s: "
              f"exit status {run.returncode}, {converted} converted, {failed} failed")
        for reason, count in reasons.most_common():
            print(f"  {count:5d}  {reason}")
        if run.returncode not in (0, 1):
            broken.append(f"the tool ended with {run.returncode}")
        for line in broken:
            print("BROKEN:", line)
        sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""One-byte mutants of the real sets, the sets themselves and junk, converted
as one batch by one run of the tool: every file must be announced once and
answered once (its set written, or its failure named on standard error), and
the tool must not die. With --jobs-too the same batch runs again with -j 2:
its standard output, standard error, exit status and files must be those of
the first run.

    tests/fuzz/mutant_batch.py QUILLON_CONVERT [MUTANTS_PER_SET] [SEED] [--jobs-too] [-- TOOL OPTIONS...]

Half of the mutants change a byte of the first 8 KiB (HDF5's superblock and
object headers), half one of the first 200 KB. Prints the counts, the
failures by reason, and exits 1 when a rule is broken."""
import collections
import hashlib
import os
import shutil
import random
import re
import subprocess
import sys
import tempfile
import time


def convert(tool, extra, work, jobs):
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    return subprocess.run([tool, "-k", "-j", str(jobs), *extra, os.path.join(work, "in"), os.path.join(work, "out")],
                          capture_output=True, text=True, errors="replace")


def tree(root):
    """Every file and folder below root with a digest of its contents."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root)] = "<dir>"
        for f in files:
            found[os.path.relpath(os.path.join(folder, f), root)] = hashlib.sha256(
                open(os.path.join(folder, f), "rb").read()).hexdigest()
    return found


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    jobs_too = "--jobs-too" in args
    args = [a for a in args if a != "--jobs-too"]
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
            path = os.path.join(work, "in", name)
            open(path, "wb").write(data)
            inputs.append(path)
        for i, size in enumerate((1, 4096, 3 << 20)):
            path = os.path.join(work, "in", f"junk-{i}.sofa")
            open(path, "wb").write(bytes(rng.randrange(256) for _ in range(min(size, 65536))) * (size // 65536 or 1))
            inputs.append(path)
        start = time.monotonic()
        run = convert(tool, extra, work, 1)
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
        print(f"{len(inputs)} files: mutants of {', '.join(sets)} (seed {seed}), the sets and 3 junk files, "
              f"in {seconds:.1f} s: "
              f"exit status {run.returncode}, {converted} converted, {failed} failed")
        for reason, count in reasons.most_common():
            print(f"  {count:5d}  {reason}")
        if run.returncode not in (0, 1):
            broken.append(f"the tool ended with {run.returncode}")
        if jobs_too:
            first = (run.returncode, run.stdout, run.stderr, tree(os.path.join(work, "out")))
            again = convert(tool, extra, work, 2)
            second = (again.returncode, again.stdout, again.stderr, tree(os.path.join(work, "out")))
            for what, a, b in zip(("exit status", "standard output", "standard error", "files"), first, second):
                print(f"--jobs 2 against --jobs 1: {what} {'same' if a == b else 'DIFFERENT'}")
                if a != b:
                    broken.append(f"--jobs 2 gives another {what}")
        for line in broken:
            print("BROKEN:", line)
        sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()

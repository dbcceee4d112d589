#!/usr/bin/env python3
"""The longest silence of a worker: how long a conversion goes without a
record (a message or a sign of life at a safe point) that tells its parent it
is not stuck. The batch takes a worker silent for longer than its limit as
hung, so this must stay far below it.

    bench/silence.py QUILLON_CONVERT SOFA_FILE... [--treatment 0|1|2] [--report]

Speaks the worker protocol of batch/WorkerProtocol.h itself: one worker, each
file converted into a temporary folder, the gaps between records measured."""
import os
import subprocess
import sys
import tempfile
import time


def fields(*values):
    return b"".join(v.encode() + b"\0" for v in values)


def main():
    args = sys.argv[1:]
    treatment = "2"
    report = "0"
    if "--treatment" in args:
        i = args.index("--treatment")
        treatment = args[i + 1]
        del args[i:i + 2]
    if "--report" in args:
        args.remove("--report")
        report = "1"
    tool, files = args[0], args[1:]
    worker = subprocess.Popen([tool, "--batch-worker", str(os.getpid())], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, bufsize=0)
    print(f"{'file':40} {'seconds':>8} {'records':>8} {'longest silence ms':>19}")
    with tempfile.TemporaryDirectory() as out:
        for path in files:
            base = os.path.join(out, os.path.splitext(os.path.basename(path))[0])
            # Job: input, output, share cores, then the options in their stored form
            # (convert/RequestOptions.cpp, in its table's order): treatment, threshold, report, rate,
            # level, lenient, mapping, spacing, equalize.
            worker.stdin.write(b"J" + fields(path, base, "1", treatment, "20", report, "0", "0", "0", "0", "0", "0"))
            start = last = time.monotonic()
            longest = 0.0
            records = 0
            pending = b""
            ended = False
            while not ended:
                chunk = os.read(worker.stdout.fileno(), 65536)
                if not chunk:
                    sys.exit("the worker ended")
                now = time.monotonic()
                pending += chunk
                # Records: NUL, kind, text, NUL.
                while True:
                    begin = pending.find(b"\0")
                    if begin < 0 or len(pending) < begin + 2:
                        break
                    end = pending.find(b"\0", begin + 2)
                    if end < 0:
                        break
                    kind = pending[begin + 1:begin + 2]
                    pending = pending[end + 1:]
                    records += 1
                    longest = max(longest, now - last)
                    last = now
                    if kind == b"R":
                        worker.stdin.write(b"C")
                    elif kind == b"E":
                        ended = True
            print(f"{os.path.basename(path)[:40]:40} {now - start:8.2f} {records:8d} {longest * 1000:19.0f}")
    worker.stdin.close()
    worker.wait()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The shared sets converted by quillon-convert.exe under Wine and by the Linux
quillon-convert, compared: none and crop byte for byte, minimum phase within
1e-6 of the set's peak and 1e-4 samples of ITD; the status text the same
apart from path spellings.
  compare_sets.py LINUX_CONVERT WINDOWS_CONVERT_EXE SOFA_DIR WORK_DIR
Exits 1 when a set differs by more than that."""
import os
import shutil
import struct
import subprocess
import sys

TREATMENTS = ("none", "crop", "minphase")
PEAK_TOLERANCE = 1e-6
ITD_TOLERANCE = 1e-4


def convert(command, treatment, sofa, out):
    run = subprocess.run(command + ["--treatment", treatment, sofa, out], capture_output=True)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} {treatment} {sofa}: status {run.returncode}\n"
                 + run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace"))
    return run.stdout.decode(errors="replace")


def floats(path):
    data = open(path, "rb").read()
    return struct.unpack(">%df" % (len(data) // 4), data)


def header_parts(path):
    """The header's lines without the ITDs, and the ITDs."""
    lines = open(path, "rb").read().decode().split("\r\n")
    start = lines.index("%  ITDs(1...n_hrtf)") + 1 if "%  ITDs(1...n_hrtf)" in lines else len(lines)
    itds = [float(x) for x in lines[start:] if x.strip()]
    return lines[:start], itds


def main():
    linux, windows = sys.argv[1:3]
    # Absolute and without "..": the two programs spell them alike.
    sofa_dir, work = (os.path.realpath(p) for p in sys.argv[3:5])
    wine = [shutil.which("wine") or "wine", windows]
    worst = True
    for name in sorted(f for f in os.listdir(sofa_dir) if f.endswith(".sofa")):
        sofa = os.path.join(sofa_dir, name)
        base = name[:-len(".sofa")]
        for treatment in TREATMENTS:
            lin_out = os.path.join(work, "linux", treatment)
            win_out = os.path.join(work, "windows", treatment)
            for d in (lin_out, win_out):
                shutil.rmtree(d, ignore_errors=True)
                os.makedirs(d)
            lin_text = convert([linux], treatment, sofa, lin_out)
            win_text = convert(wine, treatment, "Z:" + sofa, "Z:" + win_out)
            # Path spellings apart: Wine's Z: drive and backslashes.
            def windows_spelling(path):
                return ("Z:" + path).replace("/", "\\")
            same_text = win_text.replace(windows_spelling(sofa), sofa).replace(
                windows_spelling(os.path.join(win_out, base)), os.path.join(lin_out, base)) == lin_text
            lin_set, win_set = os.path.join(lin_out, base), os.path.join(win_out, base)
            if treatment in ("none", "crop"):
                data_same = open(lin_set, "rb").read() == open(win_set, "rb").read()
                header_same = open(lin_set + ".txt", "rb").read() == open(win_set + ".txt", "rb").read()
                ok = data_same and header_same and same_text
                print(f"{name} {treatment}: data {'identical' if data_same else 'DIFFERENT'}, "
                      f"header {'identical' if header_same else 'DIFFERENT'}, "
                      f"status text {'same' if same_text else 'DIFFERENT'}")
            else:
                a, b = floats(lin_set), floats(win_set)
                peak = max(abs(x) for x in a)
                diff = max((abs(x - y) for x, y in zip(a, b)), default=0.0) if len(a) == len(b) else float("inf")
                (lin_lines, lin_itds), (win_lines, win_itds) = header_parts(lin_set + ".txt"), header_parts(win_set + ".txt")
                itd_diff = max((abs(x - y) for x, y in zip(lin_itds, win_itds)), default=0.0) \
                    if len(lin_itds) == len(win_itds) else float("inf")
                identical = open(lin_set, "rb").read() == open(win_set, "rb").read()
                ok = diff <= PEAK_TOLERANCE * peak and itd_diff <= ITD_TOLERANCE and lin_lines == win_lines \
                    and same_text
                print(f"{name} {treatment}: data {'identical' if identical else 'differs'}, largest difference "
                      f"{diff:.3g} = {diff / peak:.3g} of the peak {peak:.6g}; largest ITD difference "
                      f"{itd_diff:.3g} samples; other header lines {'same' if lin_lines == win_lines else 'DIFFERENT'}"
                      f"; status text {'same' if same_text else 'DIFFERENT'}")
            worst = worst and ok
    print("all within bounds" if worst else "DIFFERENCES beyond the bounds")
    return 0 if worst else 1


if __name__ == "__main__":
    sys.exit(main())

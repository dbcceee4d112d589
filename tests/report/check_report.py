#!/usr/bin/env python3
"""The report files of a conversion checked against the set it wrote.

usage: check_report.py REPORT_CONVERT SOFA WORKDIR [EXPECTED_WARNING_CODES...]

Converts SOFA with each treatment, and interpolated with minimum phase (the
file is first copied under a name full of non-ASCII and markup characters),
then checks for each: the JSON against the header file, the input's SHA-256
and the conversion's own messages (the interpolation's and leave-one-out
error's lines too); the warning lines against the expected codes (given as
RUN:CODE, e.g. crop:itd-implausible, RUN a treatment or
minphase+interpolate); and the page: well-formed XML, self-contained, with its
pictures and the error table.
"""
import hashlib
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
XHTML = "{http://www.w3.org/1999/xhtml}"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def header(path):
    lines = open(path, "rb").read().decode("utf-8").split("\r\n")
    body = [l for l in lines if l and not l.startswith("%")]
    fs, n_elevs, n_hrtfs, flags, nb, na = map(int, body[0].split())
    return {
        "fs": fs, "n_hrtfs": n_hrtfs, "flags": flags, "nb": nb,
        "elevs": list(map(int, body[1].split())),
        "numAz": list(map(int, body[2].split())),
        "itds": body[3:] if flags & 2 else None,
    }


def shown(e):
    """A mapping's error figures as the status line and the page's table print them."""
    return ["%.2f" % e["meanDistortionDb"], "%.1f" % e["meanItdMicroseconds"], "%.1f" % e["p95ItdMicroseconds"]]


def check_interpolation(report, messages, label):
    interp, error = report["interpolation"], report["leaveOneOut"]
    m = re.search(r"^interpolated: (\d+) of (\d+) targets from (\d+) triangles .* mean (\S+) deg, largest (\S+) deg$",
                  messages, re.M)
    if not check(m and interp["triangulated"] and error, label + ": the interpolation's lines"):
        return
    check(int(m.group(2)) == len(report["targets"]), label + ": targets")
    check(int(m.group(1)) == len(report["targets"]) - interp["targetsInGaps"], label + ": targets in gaps")
    check(len(interp["gapTargets"]) == interp["targetsInGaps"], label + ": one index per target in a gap")
    check(int(m.group(3)) == interp["triangles"], label + ": triangles")
    check(m.group(4) == "%.1f" % interp["meanSizeDegrees"], label + ": mean triangle size")
    check(m.group(5) == "%.1f" % interp["largestSizeDegrees"], label + ": largest triangle size")
    m = re.search(r"^leave-one-out error over (\d+) of (\d+) measured directions \(spectral distortion (\S+) Hz to "
                  r"(\S+) Hz\): interpolated (\S+) dB, ITD mean (\S+) us, 95th percentile (\S+) us; nearest (\S+) dB, "
                  r"ITD mean (\S+) us, 95th percentile (\S+) us$", messages, re.M)
    if not check(m, label + ": the leave-one-out line"):
        return
    figures = [error["directions"], error["measured"], error["bandLowHz"], error["bandHighHz"]]
    check(list(map(float, m.groups()[:4])) == figures, label + ": directions and band")
    check(len(error["perDirection"]) == error["directions"], label + ": one entry per direction left out")
    for i, mapping in ((4, "interpolated"), (7, "nearest")):
        e = error[mapping]
        check(list(m.groups()[i:i + 3]) == shown(e), label + ": %s figures" % mapping)
        values = [d["distortion" + mapping.capitalize()] for d in error["perDirection"]]
        check(abs(sum(values) / len(values) - e["meanDistortionDb"]) < 1e-9, label + ": %s mean of the directions" % mapping)


def check_json(report, hdr, messages, sofa, treatment, label):
    src = report["source"]
    check(src["sha256"] == hashlib.sha256(open(sofa, "rb").read()).hexdigest(), label + ": sha256")
    check(src["path"] == sofa, label + ": source path %r" % src["path"])
    m = re.search(r"sampling rate: (\S+)\n", messages)
    check(m and float(m.group(1)) == float("%g" % src["samplingRate"]), label + ": samplingRate")
    check(int(src["samplingRate"]) == hdr["fs"], label + ": samplingRate against fs")
    check(("number of measurements: %d\n" % src["measurements"]) in messages, label + ": measurements")
    check(("number of samples per measurement: %d\n" % src["samples"]) in messages, label + ": samples")
    check(src["conventions"] == "SimpleFreeFieldHRIR", label + ": conventions")
    check(isinstance(src["version"], str) and src["version"], label + ": version")
    check(report["treatment"] == treatment, label + ": treatment")
    check(report["cropThreshold"] == 20, label + ": cropThreshold")
    check(report["spacing"] == "auto", label + ": spacing asked")
    if report["mapping"] == "interpolate":
        check_interpolation(report, messages, label)
    else:
        check(report["mapping"] == "nearest", label + ": mapping")
        check("interpolation" not in report and "leaveOneOut" not in report, label + ": no interpolation figures")
    grid = report["grid"]
    check(("choosing target spacing: %g degrees\n" % grid["spacing"]) in messages, label + ": spacing")
    check(grid["elevations"] == hdr["elevs"], label + ": elevations")
    check(grid["azimuths"] == hdr["numAz"], label + ": azimuths")
    targets = report["targets"]
    check(len(targets) == hdr["n_hrtfs"], label + ": one target per HRTF")
    k = 0
    for elev, count in zip(hdr["elevs"], hdr["numAz"]):
        for a in range(count):
            t = targets[k]
            check(t["elevation"] == elev, label + ": target %d elevation" % k)
            check(t["azimuth"] == f32(a * f32(360.0 / count)), label + ": target %d azimuth" % k)
            check(0 <= t["measurement"] < src["measurements"], label + ": target %d measurement" % k)
            if hdr["itds"] is None:
                check(t["itd"] is None, label + ": target %d has no ITD" % k)
            else:
                check(t["itd"] is not None and "%.6f" % f32(t["itd"]) == hdr["itds"][k], label + ": target %d ITD" % k)
            k += 1
    # The largest and average error as the converter reports them (chords).
    chords = [2 * math.sin(math.radians(t["errorDegrees"]) / 2) for t in targets]
    m = re.search(r"largest error (\S+) \(\S+ deg\) at targetIndex (\d+)\n", messages)
    largest = max(chords)
    check(m and abs(float(m.group(1)) - largest) <= 1e-6, label + ": largest error")
    # Targets of equal error differ only by rounding here.
    check(m and chords[int(m.group(2))] >= largest - 1e-9, label + ": largest error's target")
    m = re.search(r"average error (\S+) ", messages)
    check(m and abs(float(m.group(1)) - sum(chords) / len(chords)) <= 1e-5, label + ": average error")
    lines = re.findall(r"^warning: ([a-z-]+): (.*)$", messages, re.M)
    check([(w["code"], w["text"]) for w in report["warnings"]] == lines, label + ": warnings against the messages")


def check_page(path, report, label):
    text = open(path, encoding="utf-8").read()
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        check(False, label + ": page is not well-formed XML: %s" % e)
        return
    check(root.tag == XHTML + "html", label + ": XHTML root")
    check(not root.findall(".//" + XHTML + "script"), label + ": no script")
    for element in root.iter():
        for name in ("src", "href"):
            check(name not in element.attrib, label + ": nothing loaded from elsewhere (%s)" % element.tag)
    check(not root.findall(".//" + XHTML + "link"), label + ": no linked style")
    svgs = root.findall(".//" + SVG + "svg")
    error = report.get("leaveOneOut")
    pictures = 6 if error else 5
    check(len(svgs) == pictures, label + ": ITD plot, coverage map, %sthree magnitude plots (%d pictures)"
          % ("error map, " if error else "", len(svgs)))
    if len(svgs) != pictures:
        return
    grid = report["grid"]
    curves = svgs[0].findall(SVG + "polyline")
    check(len(curves) == sum(1 for n in grid["azimuths"] if n > 1), label + ": one ITD curve per ring")
    check(sum(1 for c in curves if "horizontal" in c.get("class", "")) == (1 if 0 in grid["elevations"] else 0),
          label + ": the horizontal ring highlighted")
    cells = [r for r in svgs[1].findall(SVG + "rect") if r.find(SVG + "title") is not None]
    check(len(cells) >= len(report["targets"]), label + ": one coverage cell per target")
    dots = svgs[1].findall(SVG + "g/" + SVG + "circle")
    check(len(dots) == report["source"]["measurements"], label + ": one dot per measurement")
    if error:
        left_out = svgs[2].findall(SVG + "g/" + SVG + "circle")
        check(len(left_out) == error["directions"], label + ": one dot per direction left out")
        heads = {"nearest measurement": "nearest", "interpolated": "interpolated"}
        rows = [[c.text for c in row] for row in root.iter(XHTML + "tr") if row[0].text in heads]
        table = [[head] + shown(error[key]) for head, key in heads.items()]
        check(rows == table, label + ": the error table %r" % rows)
    for svg in svgs[-3:]:
        ears = [p for p in svg.findall(SVG + "polyline") if "ear" in p.get("class", "")]
        check(len(ears) == 4 and all(len(p.get("points").split()) > 10 for p in ears),
              label + ": both ears before and after in each magnitude plot")
    page = ET.tostring(root, encoding="unicode", method="text")
    check(report["source"]["path"] in page, label + ": the input path shown as text")
    for w in report["warnings"]:
        check(w["text"] in page, label + ": warning shown")


def main():
    tool, sofa, work = sys.argv[1:4]
    expected = {}
    for item in sys.argv[4:]:
        name, code = item.split(":")
        expected.setdefault(name, []).append(code)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Markup, quotes and non-ASCII in the path must come through escaped.
    odd = os.path.join(work, "Kopf <Ärger> & \"ü\" 'x' 頭.sofa")
    shutil.copyfile(sofa, odd)
    for name in ("none", "crop", "minphase", "minphase+interpolate"):
        treatment = name.split("+")[0]
        out = os.path.join(work, "set-" + name)
        run = subprocess.run([tool, odd, out] + name.split("+"), stdout=subprocess.PIPE, check=False)
        messages = run.stdout.decode("utf-8")
        label = os.path.basename(sofa) + " " + name
        if not check(run.returncode == 0, label + ": conversion failed:\n" + messages):
            continue
        check(("wrote report: %s.report.html\n" % out) in messages, label + ": the line naming the page")
        # -0 is a number of its own: the header prints -0.000000 for it.
        report = json.load(open(out + ".report.json", encoding="utf-8"),
                           parse_int=lambda s: float(s) if s == "-0" else int(s))
        check_json(report, header(out + ".txt"), messages, odd, treatment, label)
        codes = sorted(w["code"] for w in report["warnings"])
        check(codes == sorted(expected.get(name, [])), label + ": warnings %s" % codes)
        check_page(out + ".report.html", report, label)
    for f in failures:
        print("FAIL:", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

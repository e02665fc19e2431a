#!/usr/bin/env python3
"""Lists the fused multiply-add instructions in this project's libraries
and programs: there must be none, since a fused operation rounds once
where the source rounds twice and the results would lose their bits.

    no_fused.py OBJDUMP ARCHITECTURE BUILD_FOLDER PROGRAM...

The libraries are the build folder's libtarvik_*.a. Exit status 0 when
none is found, 1 when some are (each function named), and 0 with a line
"skipped: ..." for an architecture whose instructions are not listed here.
"""

import glob
import os
import re
import subprocess
import sys

FUSED = {
    # FMA3 and FMA4, scalar and vector, every operand order.
    "x86": re.compile(r"\bvf(n?m(add|sub)|maddsub|msubadd)[0-9a-z]*\b"),
    # Scalar fmadd and the like, Advanced SIMD fmla / fmls, SVE's forms.
    "arm": re.compile(r"\b(fn?m(add|sub)|fn?ml[as]|fn?mad|fn?msb|bfml[as]\w*|fml[as]l2?)\b"),
}
ARCHITECTURES = {"x86_64": "x86", "amd64": "x86", "aarch64": "arm", "arm64": "arm"}


def main(argv):
    objdump, arch, build, programs = argv[1], argv[2].lower(), argv[3], argv[4:]
    if ARCHITECTURES.get(arch) is None:
        print("skipped: no list of fused instructions for %s" % arch)
        return 0
    fused = FUSED[ARCHITECTURES[arch]]
    files = sorted(glob.glob(os.path.join(build, "**", "libtarvik_*.a"), recursive=True)) + programs
    found = 0
    for path in files:
        listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", path], capture_output=True,
                                 text=True, check=True).stdout
        function = "?"
        for line in listing.splitlines():
            label = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
            if label:
                function = label.group(1)
                continue
            fields = line.split("\t")
            if len(fields) >= 2 and fused.match(fields[1].strip()):
                found += 1
                print("%s: %s: %s" % (os.path.relpath(path, build), function, fields[1].strip()))
    print("%d fused instructions in %d files" % (found, len(files)))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

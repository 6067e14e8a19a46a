#!/usr/bin/env python3
"""Checks the floors of the host framework: no unit includes one above it.

Usage: layering.py <source root>   checks <root>/host
       layering.py --self-test     checks small trees with known faults

A unit is host/<Name>.h with host/<Name>.cpp (host/ui/<Name> for the UI
backends), plus the files FILES assigns to it. A file may include its own
unit and the units listed before it in ORDER; an include against the order is
allowed only when ALLOWED names the edge. A host file never includes the
suite (logcore/, exceptionlog/, applog/ ...). A file or an included header
that belongs to no listed unit fails with a request to place it in ORDER.
"""
import os
import re
import sys
import tempfile

# The units, lowest first (the same list is in ARCHITECTURE.md).
ORDER = [
    "System",
    "ExceptHook",
    "SysUtils",
    "Classes",
    "Streams",
    "Resources",
    "Threads",
    "Modules",
    "Registry",
    "Streaming",
    "Messages",
    "UITypes",
    "Graphics",
    "ui/Backend",
    "Controls",
    "ExtCtrls",
    "Forms",
    "Dialogs",
    "StdCtrls",
    "ui/Headless",
]

# Files that are part of a unit without carrying its name.
FILES = {
    "Halt.cpp": "System",
    "DateTime.cpp": "SysUtils",
    "Format.cpp": "SysUtils",
    "StrUtils.cpp": "SysUtils",
    "ExceptInfo.cpp": "SysUtils",
    "Exceptions.cpp": "SysUtils",
    "FloatText.h": "SysUtils",
    "Application.cpp": "Forms",
}

# Includes against the order that are accepted, as (from unit, to unit)
# with the reason. None is.
ALLOWED = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE = re.compile(r"\.(h|hpp|cpp|cc)$")


def unit_of(path):
    """The unit of a path relative to host/ ("Forms.cpp", "ui/Headless.h")."""
    if path in FILES:
        return FILES[path]
    stem = SOURCE.sub("", path)
    return stem if stem in ORDER else None


def host_files(root):
    host = os.path.join(root, "host")
    for folder, _, names in os.walk(host):
        for name in sorted(names):
            if SOURCE.search(name):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, host).replace(os.sep, "/"), full


def check(root):
    """Every fault found under <root>/host, one line each."""
    rank = {u: i for i, u in enumerate(ORDER)}
    faults = []

    def unknown(what):
        return (f"{what} belongs to no unit of the layering order: add it to ORDER "
                f"(or FILES) in tests/host/layering.py at its floor, and to the list in "
                f"ARCHITECTURE.md")

    for rel, full in host_files(root):
        unit = unit_of(rel)
        if unit is None:
            faults.append(f"host/{rel}: " + unknown(f"host/{rel}"))
            continue
        with open(full, encoding="utf-8") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            top = target.split("/", 1)[0]
            if top == "platform":
                continue  # the layer below
            if top != "host":
                faults.append(f"host/{rel}: includes {target}, above the host layer")
                continue
            to = unit_of(target[len("host/"):])
            if to is None:
                faults.append(f"host/{rel}: includes {target}; " + unknown(target))
            elif rank[to] > rank[unit] and (unit, to) not in ALLOWED:
                faults.append(f"host/{rel}: unit {unit} includes {target} of unit {to}, "
                              f"which lies above it")
    return faults


def self_test():
    """The checker itself: it reports each fault of a small tree and passes a
    sound one."""
    cases = [
        ("sound tree", {"host/System.h": "", "host/Forms.h": '#include "host/System.h"\n'
                        '#include "platform/Files.h"\n'}, []),
        ("upward include", {"host/System.h": '#include "host/Forms.h"\n', "host/Forms.h": ""},
         ["unit System includes host/Forms.h of unit Forms"]),
        ("upward include from a file of a unit",
         {"host/Halt.cpp": '  # include "host/Classes.h"\n', "host/Classes.h": ""},
         ["unit System includes host/Classes.h of unit Classes"]),
        ("backend below controls", {"host/ui/Backend.h": '#include "host/ui/Headless.h"\n'},
         ["unit ui/Backend includes host/ui/Headless.h of unit ui/Headless"]),
        ("unknown file", {"host/FormParser.cpp": ""}, ["host/FormParser.cpp belongs to no unit"]),
        ("unknown include", {"host/Forms.cpp": '#include "host/BmpCodec.h"\n'},
         ["host/BmpCodec.h belongs to no unit"]),
        ("suite include", {"host/Forms.cpp": '#include "logcore/LogBase.h"\n'},
         ["includes logcore/LogBase.h, above the host layer"]),
    ]
    failed = 0
    for name, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            faults = check(root)
        ok = len(faults) == len(expected) and all(e in f for e, f in zip(expected, faults))
        if not ok:
            failed += 1
            print(f"self-test '{name}': expected {expected}, got {faults}")
    return failed


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

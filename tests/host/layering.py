#!/usr/bin/env python3
"""Checks the floors of the host framework: no unit includes one above it.

Usage: layering.py <source root>   checks <root>/host against the table in
                                   <root>/ARCHITECTURE.md
       layering.py --self-test     checks small trees with known faults

The table under "### Floors of the host" in ARCHITECTURE.md lists the units,
lowest first: a unit is host/<Name>.h with host/<Name>.cpp (host/ui/<Name>
for the UI backends) plus the files its row names. A file may include its
own unit and the units before it; an include against the order is allowed
only when ALLOWED names the edge. A host file never includes the suite
(logcore/, exceptionlog/, applog/ ...). A file or an included header that
belongs to no listed unit fails with a request to give it a row.
"""
import os
import re
import sys
import tempfile

HEADING = "### Floors of the host"

# Includes against the order that are accepted, as (from unit, to unit)
# with the reason. None is.
ALLOWED = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE = re.compile(r"\.(h|hpp|cpp|cc)$")


def read_floors(architecture):
    """The units, lowest first, and the files of units that do not carry the
    unit's name, from the table under HEADING."""
    order, files = [], {}
    with open(architecture, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if HEADING not in lines:
        raise SystemExit(f"{architecture}: no section '{HEADING}'")
    rows = []
    for line in lines[lines.index(HEADING) + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif rows:
            break
    for cells in rows[2:]:  # after the header and its rule
        names = re.findall(r"`([^`]+)`", cells[0])
        if len(names) != 1:
            raise SystemExit(f"{architecture}: a row of '{HEADING}' names no unit: {cells}")
        order.append(names[0])
        for other in re.findall(r"`([^`]+)`", " ".join(cells[1:])):
            if SOURCE.search(other):
                files[other] = names[0]
    if not order:
        raise SystemExit(f"{architecture}: the table of '{HEADING}' is empty")
    return order, files


def unit_of(path, order, files):
    """The unit of a path relative to host/ ("Forms.cpp", "ui/Headless.h")."""
    if path in files:
        return files[path]
    stem = SOURCE.sub("", path)
    return stem if stem in order else None


def host_files(root):
    host = os.path.join(root, "host")
    for folder, _, names in os.walk(host):
        for name in sorted(names):
            if SOURCE.search(name):
                full = os.path.join(folder, name)
                yield os.path.relpath(full, host).replace(os.sep, "/"), full


def check(root, order, files):
    """Every fault found under <root>/host, one line each."""
    rank = {u: i for i, u in enumerate(order)}
    faults = []

    def unknown(what):
        return (f"{what} belongs to no unit of the host's floors: give it a row (or name it "
                f"in its unit's row) in the table '{HEADING}' of ARCHITECTURE.md")

    for rel, full in host_files(root):
        unit = unit_of(rel, order, files)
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
            to = unit_of(target[len("host/"):], order, files)
            if to is None:
                faults.append(f"host/{rel}: includes {target}; " + unknown(target))
            elif rank[to] > rank[unit] and (unit, to) not in ALLOWED:
                faults.append(f"host/{rel}: unit {unit} includes {target} of unit {to}, "
                              f"which lies above it")
    return faults


def self_test():
    """The checker itself: it reports each fault of a small tree and passes a
    sound one, with the floors read from a small table."""
    table = "\n".join([
        "# Architecture", "", HEADING, "", "Text.", "",
        "| Unit | Other files |", "|---|---|",
        "| `System` | `Halt.cpp` |", "| `Classes` | |", "| `Streaming` | notes with `Names` |",
        "| `ui/Backend` | |", "| `Forms` | `Application.cpp` |", "| `ui/Headless` | |",
        "", "## Next", "| `Late` | |", ""])
    cases = [
        ("sound tree", {"host/System.h": "", "host/Forms.h": '#include "host/System.h"\n'
                        '#include "platform/Files.h"\n'}, []),
        ("upward include", {"host/System.h": '#include "host/Forms.h"\n', "host/Forms.h": ""},
         ["unit System includes host/Forms.h of unit Forms"]),
        ("upward include from a file of a unit",
         {"host/Halt.cpp": '  # include "host/Classes.h"\n', "host/Classes.h": ""},
         ["unit System includes host/Classes.h of unit Classes"]),
        ("a unit's other file includes below", {"host/Application.cpp": '#include "host/Classes.h"\n'}, []),
        ("a unit after the table", {"host/Late.h": ""}, ["host/Late.h belongs to no unit"]),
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
            with open(os.path.join(root, "ARCHITECTURE.md"), "w", encoding="utf-8") as f:
                f.write(table)
            faults = check(root, *read_floors(os.path.join(root, "ARCHITECTURE.md")))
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
    faults = check(argv[1], *read_floors(os.path.join(argv[1], "ARCHITECTURE.md")))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

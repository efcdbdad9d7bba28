#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header of a folder above it.

The layers, bottom to top, are those of src/CMakeLists.txt; the two faces of the
application, the window (ui) and the terminal (term), stand side by side on the top
layer and include nothing of each other. The build already refuses
such an include where the file system has symbolic links; this check holds everywhere
and names every offending line.
"""
import pathlib
import re
import sys

LAYERS = ["strings", "log", "config", "queue", "protocol", "transport", "system", "app", "ui", "term"]
# Each folder's level; folders on one level are siblings.
LEVEL = {folder: index for index, folder in enumerate(LAYERS)}
LEVEL["term"] = LEVEL["ui"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.MULTILINE)


def main(source: pathlib.Path) -> int:
    faults = []
    for folder in LAYERS:
        level = LEVEL[folder]
        for path in sorted((source / folder).glob("*.[hc]*")):
            text = path.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target not in LEVEL or target == folder or LEVEL[target] < level:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                where = "a layer above it" if LEVEL[target] > level else "a face beside it"
                faults.append(f"{path.relative_to(source)}:{line}: {folder} includes {target}, {where}")
    unknown = sorted(p.name for p in source.iterdir() if p.is_dir() and p.name not in LAYERS)
    if unknown:
        faults.append("folders without a layer: " + ", ".join(unknown))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))

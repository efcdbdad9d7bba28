#!/usr/bin/env python3
"""Fails when a folder of src/ includes a header of a folder above it.

The layers, bottom to top, are those of src/CMakeLists.txt. The build already refuses
such an include where the file system has symbolic links; this check holds everywhere
and names every offending line.
"""
import pathlib
import re
import sys

LAYERS = ["strings", "log", "config", "queue", "protocol", "transport", "system", "app", "ui"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.MULTILINE)


def main(source: pathlib.Path) -> int:
    faults = []
    for folder in LAYERS:
        level = LAYERS.index(folder)
        for path in sorted((source / folder).glob("*.[hc]*")):
            text = path.read_text(encoding="utf-8")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in LAYERS and LAYERS.index(target) > level:
                    line = text.count("\n", 0, match.start()) + 1
                    faults.append(f"{path.relative_to(source)}:{line}: {folder} includes {target}, a layer above it")
    unknown = sorted(p.name for p in source.iterdir() if p.is_dir() and p.name not in LAYERS)
    if unknown:
        faults.append("folders without a layer: " + ", ".join(unknown))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))

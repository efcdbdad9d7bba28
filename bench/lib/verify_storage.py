#!/usr/bin/env python3
"""Checks what the server stored against the files that were sent.

    verify_storage.py STORAGE SOURCE_FOLDER EXPECTED_COUNT

Every record <id>.json in STORAGE names a file of SOURCE_FOLDER; its <id>.data must
equal that file byte for byte. Exactly EXPECTED_COUNT records, each source file once.
Prints nothing and exits 0 when all is well, else says what differs and exits 1.
"""

import json
import os
import sys

CHUNK = 1 << 20


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            ca = fa.read(CHUNK)
            if ca != fb.read(CHUNK):
                return False
            if not ca:
                return True


def main(storage, source, expected):
    problems = []
    seen = set()
    records = [n for n in os.listdir(storage) if n.endswith(".json")]
    for name in records:
        with open(os.path.join(storage, name), encoding="utf-8") as f:
            record = json.load(f)
        filename = record["filename"]
        data = os.path.join(storage, "%d.data" % record["fileid"])
        original = os.path.join(source, filename)
        if filename in seen:
            problems.append("%s stored twice" % filename)
        seen.add(filename)
        if not os.path.isfile(original):
            problems.append("%s: no such source file" % filename)
        elif not same_bytes(original, data):
            problems.append("%s differs from %s" % (data, original))
    if len(records) != expected:
        problems.append("%d files stored, %d expected" % (len(records), expected))
    for problem in problems[:10]:
        print("verify: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3])))

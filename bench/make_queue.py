#!/usr/bin/env python3
"""Writes the files and the queue file (queue.dat) that a benchmark run starts from.

    make_queue.py files QUEUE PATH...             one new entry per existing file
    make_queue.py small QUEUE FOLDER COUNT SIZE   COUNT files of SIZE random bytes, queued
    make_queue.py synthetic QUEUE COUNT           COUNT entries of files that need not exist

The queue file is written byte for byte as the program writes it: a count, the class
definition of CFileDescriptor (schema 1) in the first record and the class reference
0x8001 in every later one, then the descriptor's fields. All numbers little-endian;
texts in UTF-8 behind a length prefix of 1, 3 or 7 bytes.
"""

import os
import struct
import sys

CLASS_NAME = b"CFileDescriptor"
SCHEMA = 1
NEW_CLASS_TAG = 0xFFFF
CLASS_REFERENCE = 0x8001
STATE_NEW = 0


def text(value):
    data = value.encode("utf-8")
    length = len(data)
    if length < 0xFF:
        prefix = struct.pack("<B", length)
    elif length < 0xFFFE:
        prefix = struct.pack("<BH", 0xFF, length)
    else:
        prefix = struct.pack("<BHI", 0xFF, 0xFFFF, length)
    return prefix + data


def count(n):
    if n < 0xFFFF:
        return struct.pack("<H", n)
    return struct.pack("<HI", 0xFFFF, n)


def record(index, entry):
    if index == 0:
        tag = struct.pack("<HHH", NEW_CLASS_TAG, SCHEMA, len(CLASS_NAME)) + CLASS_NAME
    else:
        tag = struct.pack("<H", CLASS_REFERENCE)
    state, file_id, name, path, size, uploaded, info, selected = entry
    return (tag + struct.pack("<ii", state, file_id) + text(name) + text(path)
            + struct.pack("<QQ", size, uploaded) + text(info) + struct.pack("<B", 1 if selected else 0))


def write_queue(queue_path, entries):
    os.makedirs(os.path.dirname(os.path.abspath(queue_path)), exist_ok=True)
    with open(queue_path, "wb") as out:
        out.write(count(len(entries)))
        for index, entry in enumerate(entries):
            out.write(record(index, entry))


def new_entry(path, size):
    return (STATE_NEW, 0, os.path.basename(path), path, size, 0, "", False)


def queue_files(queue_path, paths):
    entries = []
    for path in paths:
        full = os.path.abspath(path)
        entries.append(new_entry(full, os.path.getsize(full)))
    write_queue(queue_path, entries)


def queue_small_files(queue_path, folder, n, size):
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    entries = []
    for i in range(n):
        path = os.path.join(folder, "small_%06d.bin" % i)
        if not (os.path.exists(path) and os.path.getsize(path) == size):
            with open(path, "wb") as out:
                out.write(os.urandom(size))
        entries.append(new_entry(path, size))
    write_queue(queue_path, entries)


def queue_synthetic(queue_path, n):
    # Names and folders of a realistic length; a few entries of every kind of row.
    entries = []
    for i in range(n):
        name = "holiday-photo-%06d.jpg" % i
        path = "/home/user/Pictures/2024/%02d/%s" % (i % 12 + 1, name)
        entries.append((STATE_NEW, 0, name, path, 3_000_000 + i, 0, "", False))
    write_queue(queue_path, entries)


def main(argv):
    if len(argv) >= 3 and argv[1] == "files":
        queue_files(argv[2], argv[3:])
    elif len(argv) == 6 and argv[1] == "small":
        queue_small_files(argv[2], argv[3], int(argv[4]), int(argv[5]))
    elif len(argv) == 4 and argv[1] == "synthetic":
        queue_synthetic(argv[2], int(argv[3]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

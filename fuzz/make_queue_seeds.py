#!/usr/bin/env python3
"""Writes the queue-file seeds of fuzz/seeds/queuefile/ from the literal bytes of
tests/queue/tst_queuefile.cpp: sound files in every form the reader takes, and a few
damaged ones. Run it again after a change to those fixtures."""
import pathlib


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


CLASS_DEFINITION = hexbytes("FFFF 0100 0F00") + b"CFileDescriptor"
CLASS_REFERENCE = hexbytes("0180")
LONG_CLASS_REFERENCE = hexbytes("FF7F 01000080")
# "a.txt" at C:\a.txt, 5 bytes, nothing uploaded, not selected.
BODY_A = hexbytes("00000000 00000000 05 612E747874 08 433A5C612E747874"
                  "0500000000000000 0000000000000000 00 00")
# "b.txt" at /q/b.txt: partly sent, server id 42, 3 of 7 bytes, selected.
BODY_B = hexbytes("01000000 2A000000 05 622E747874 08 2F712F622E747874"
                  "0700000000000000 0300000000000000 00 01")
# "c.txt" at /q/c.txt: complete, server id 43, 9 of 9 bytes, info "ok".
BODY_C = hexbytes("02000000 2B000000 05 632E747874 08 2F712F632E747874"
                  "0900000000000000 0900000000000000 02 6F6B 00")
ONE = hexbytes("0100")
TWO = hexbytes("0200")

SEEDS = {
    "empty-queue.dat": hexbytes("0000"),
    "worked-example.dat": ONE + CLASS_DEFINITION + BODY_A,
    "three-records.dat": hexbytes("0300") + CLASS_DEFINITION + BODY_A + CLASS_REFERENCE + BODY_B
    + LONG_CLASS_REFERENCE + BODY_C,
    "six-byte-count.dat": hexbytes("FFFF 02000000") + CLASS_DEFINITION + BODY_A + CLASS_REFERENCE + BODY_B,
    "long-length-prefixes.dat": ONE + CLASS_DEFINITION
    + hexbytes("00000000 00000000 FF 0500 612E747874 FF FFFF 08000000 433A5C612E747874") + BODY_A[23:],
    "wide-texts.dat": ONE + CLASS_DEFINITION + hexbytes(
        "00000000 00000000"
        "FF FEFF 05 6100 2E00 7400 7800 7400"
        "FF FEFF FF 0800 4300 3A00 5C00 6100 2E00 7400 7800 7400"
        "0500000000000000 0000000000000000"
        "FF FEFF FF FFFF 02000000 E900 AC20"
        "00"),
    "error-state-and-selection.dat": ONE + CLASS_DEFINITION + hexbytes("03000000") + BODY_A[4:40] + hexbytes("80"),
    "local-8-bit-text.dat": ONE + CLASS_DEFINITION + hexbytes("00000000 00000000 02 C3A9") + BODY_A[14:],
    "error-text.dat": ONE + CLASS_DEFINITION + BODY_A[:-2] + hexbytes("1E")
    + b"Access to C:\\a.txt was denied." + hexbytes("00"),
    # A U+FEFF at the start of a text: "\ufeffa" in 8-bit form (the first of two marks is
    # taken for a byte-order mark) and "\ufeffok" in wide form. The loader drops such a
    # leading U+FEFF; see fuzz_queuefile.cpp.
    "leading-u-feff.dat": ONE + CLASS_DEFINITION + hexbytes("00000000 00000000 07 EFBBBF EFBBBF 61")
    + BODY_A[14:-2] + hexbytes("FF FEFF 03 FFFE 6F00 6B00 00"),
    # Damaged
    "count-3-records-2.dat": hexbytes("0300") + CLASS_DEFINITION + BODY_A + CLASS_REFERENCE + BODY_B,
    "second-class-definition.dat": TWO + CLASS_DEFINITION + BODY_A + CLASS_DEFINITION + BODY_B,
    "schema-2.dat": ONE + hexbytes("FFFF 0200 0F00") + b"CFileDescriptor" + BODY_A,
    "wide-text-half-a-unit-short.dat": ONE + CLASS_DEFINITION + hexbytes("00000000 00000000")
    + hexbytes("FF FEFF 03 6100 6200 63"),
}

folder = pathlib.Path(__file__).resolve().parent / "seeds" / "queuefile"
folder.mkdir(parents=True, exist_ok=True)
for name, content in SEEDS.items():
    (folder / name).write_bytes(content)

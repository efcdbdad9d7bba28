#!/usr/bin/env python3
"""Writes curl configuration files (curl -K) for the comparison client.

    curl_configs.py blocks URL FILE REQUEST_LOG BLOCK_FOLDER FILEID_FILE CONFIG
        The SET_FILE_SEND requests that the server's request log recorded, in their
        order: each block is cut from FILE into BLOCK_FOLDER, and one request per block
        goes into CONFIG, its fileid read from FILEID_FILE when curl runs. Prints the
        number of blocks, the largest block size and the bytes of the leading blocks of
        the first block's size (the blocks sent before the block size first changed).
    curl_configs.py init URL SOURCE_FOLDER COUNT CONFIG [ANSWER_FOLDER]
        One SET_FILE_INIT request for each of the COUNT first files (sorted by name);
        the answers go to standard output, or with ANSWER_FOLDER each into a file of its
        own there (<file name>.html), as transfers running at once (curl --parallel) need.
    curl_configs.py send URL SOURCE_FOLDER COUNT INIT_ANSWERS CONFIG
        One SET_FILE_SEND request of the whole file for each of them, with the file ids
        read from INIT_ANSWERS: the answers to the init configuration, in order, or the
        ANSWER_FOLDER they went to.
    curl_configs.py transfers URL SOURCE_FOLDER COUNT INIT_ANSWERS CONFIG
        The requests of transfers, file after file: each file's SET_FILE_INIT, then its
        SET_FILE_SEND of the whole file, so that curl --parallel with N at once sends
        them in the order and the mix of N transfers. The block goes to the file id of
        INIT_ANSWERS (an announcement made before, since curl cannot carry an id from one
        answer into the next request); the answers go nowhere, as a client that reads
        them in memory.
    curl_configs.py drop STORAGE ANSWER_FOLDER
        Removes from the server's STORAGE every upload (its files <id>.*) but those that
        the answers in ANSWER_FOLDER announced, and says how many.

Every request carries "Expect:" so that curl never waits for a 100 Continue that the
server does not send. QBEX_BENCH_CURL_COMPRESSED=1 makes curl ask for compressed answers.
"""

import os
import re
import sys

COMMON = 'header = "Expect:"\nsilent\nshow-error\nfail\n'
# For comparing like with like where the server compresses answers: qbex asks for them
# compressed (Accept-Encoding), and so does curl with this set.
if os.environ.get("QBEX_BENCH_CURL_COMPRESSED") == "1":
    COMMON += "compressed\n"


FILEID = re.compile(r'<span id="fileid">(\d+)</span>')


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def request(url, fields, output):
    lines = ["url = " + quote(url), "output = " + quote(output), COMMON.rstrip("\n")]
    lines += ["form = " + quote(field) for field in fields]
    return "\n".join(lines) + "\n"


def write_config(path, requests):
    with open(path, "w", encoding="utf-8") as out:
        out.write("next\n".join(requests))


def blocks(url, source, request_log, folder, fileid_file, config):
    sends = []
    with open(request_log) as log:
        for line in log:
            parts = line.split()
            if len(parts) >= 4 and parts[0] == "SET_FILE_SEND":
                sends.append((int(parts[2]), int(parts[3])))
    os.makedirs(folder, exist_ok=True)
    requests = []
    with open(source, "rb") as data:
        for index, (start, length) in enumerate(sends):
            block = os.path.join(folder, "block-%06d" % index)
            data.seek(start)
            with open(block, "wb") as out:
                out.write(data.read(length))
            fields = ["command=SET_FILE_SEND", "fileid=<" + fileid_file, "startbyte=%d" % start,
                      "bodylen=%d" % length, "body=@%s;filename=%dl" % (block, index + 1)]
            requests.append(request(url, fields, os.devnull))
    write_config(config, requests)
    leading = 0
    for _, length in sends:
        if length != sends[0][1]:
            break
        leading += length
    print(len(sends), max((length for _, length in sends), default=0), leading)


def small_files(folder, count):
    return sorted(os.listdir(folder))[:count]


def answer_path(answer_folder, name):
    return os.path.join(answer_folder, name + ".html")


def init(url, folder, count, config, answer_folder=None):
    write_config(config, [init_request(url, folder, name, answer_path(answer_folder, name) if answer_folder else "-")
                          for name in small_files(folder, count)])


def init_request(url, folder, name, output):
    size = os.path.getsize(os.path.join(folder, name))
    return request(url, ["command=SET_FILE_INIT", "filename=" + name, "filesize=%d" % size], output)


def file_ids(answers, names):
    if not os.path.isdir(answers):
        with open(answers, encoding="utf-8", errors="replace") as f:
            return FILEID.findall(f.read())
    ids = []
    for name in names:
        with open(answer_path(answers, name), encoding="utf-8", errors="replace") as f:
            ids += FILEID.findall(f.read())[:1]
    return ids


def named_ids(folder, count, answers):
    """The names of the COUNT first files and the file id each was announced under."""
    names = small_files(folder, count)
    ids = file_ids(answers, names)
    if len(ids) != len(names):
        sys.exit("curl_configs: %d file ids for %d files" % (len(ids), len(names)))
    return list(zip(names, ids))


def send(url, folder, count, answers, config):
    write_config(config, [send_request(url, folder, name, fileid) for name, fileid in named_ids(folder, count, answers)])


def send_request(url, folder, name, fileid):
    path = os.path.join(folder, name)
    fields = ["command=SET_FILE_SEND", "fileid=" + fileid, "startbyte=0", "bodylen=%d" % os.path.getsize(path),
              "body=@%s;filename=1l" % path]
    return request(url, fields, os.devnull)


def transfers(url, folder, count, answers, config):
    requests = []
    for name, fileid in named_ids(folder, count, answers):
        requests.append(init_request(url, folder, name, os.devnull))
        requests.append(send_request(url, folder, name, fileid))
    write_config(config, requests)


def drop(storage, answers):
    kept = set()
    for answer in os.listdir(answers):
        with open(os.path.join(answers, answer), encoding="utf-8", errors="replace") as f:
            kept.update(FILEID.findall(f.read())[:1])
    dropped = set()
    for name in os.listdir(storage):
        fileid = name.split(".", 1)[0]
        if fileid.isdigit() and fileid not in kept:
            os.remove(os.path.join(storage, name))
            dropped.add(fileid)
    print(len(dropped))


def main(argv):
    if len(argv) == 8 and argv[1] == "blocks":
        blocks(*argv[2:])
    elif len(argv) in (6, 7) and argv[1] == "init":
        init(argv[2], argv[3], int(argv[4]), *argv[5:])
    elif len(argv) == 7 and argv[1] == "send":
        send(argv[2], argv[3], int(argv[4]), argv[5], argv[6])
    elif len(argv) == 7 and argv[1] == "transfers":
        transfers(argv[2], argv[3], int(argv[4]), argv[5], argv[6])
    elif len(argv) == 4 and argv[1] == "drop":
        drop(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

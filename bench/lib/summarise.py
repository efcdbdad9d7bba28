#!/usr/bin/env python3
"""Prints the table of a benchmark run from bench/run.sh's measurements.

    summarise.py RESULTS FIGURES [--server TEXT] [--keepalive N] [--big-label L --big-bytes B]
                 [--medium-label L --medium-bytes B] [--small-many N --small-few M] [--queue-entries Q]
                 [--latency-...] [--parallel-files "COUNTxBYTES ..." --parallel-rtts "MS ..." --parallel-ns "N ..."]

RESULTS: scenario, subject, run, wall s, processor s, peak KiB (one line per command;
lines with the same scenario, subject and run are one measurement: their times add up,
the peak is the largest). FIGURES: scenario, name, run, value (figures a program
measured itself). Every figure shown is the median over the runs; a ratio is the ratio
of two medians. Memory in MB of 1,000,000 bytes.
"""

import argparse
import collections
import math
import os
import platform
import statistics
import time


def load_results(path):
    runs = collections.defaultdict(lambda: [0.0, 0.0, 0])
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                scenario, subject, run, wall, cpu, peak = line.rstrip("\n").split("\t")
                entry = runs[(scenario, subject, run)]
                entry[0] += float(wall)
                entry[1] += float(cpu)
                entry[2] = max(entry[2], int(peak))
    medians = {}
    grouped = collections.defaultdict(list)
    for (scenario, subject, _), values in runs.items():
        grouped[(scenario, subject)].append(values)
    for key, values in grouped.items():
        medians[key] = {
            "wall": statistics.median(v[0] for v in values),
            "cpu": statistics.median(v[1] for v in values),
            "peak": statistics.median(v[2] * 1024 / 1e6 for v in values),
            "runs": len(values),
        }
    return medians


def load_figures(path):
    grouped = collections.defaultdict(list)
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                scenario, name, _, value = line.rstrip("\n").split("\t")
                grouped[(scenario, name)].append(float(value))
    return {key: statistics.median(values) for key, values in grouped.items()}


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def fmt(value, digits=2):
    return "-" if value is None else "%.*f" % (digits, value)


def ratio(a, b):
    return None if a is None or not b else a / b


class Table:
    def __init__(self):
        self.rows = []

    def add(self, scenario, measure, qbex, other, rel, target, met):
        verdict = "" if met is None else ("met" if met else "MISSED")
        self.rows.append([scenario, measure, qbex, other, rel, target, verdict])

    def print(self):
        head = ["scenario", "measure", "qbex", "comparison", "ratio", "target", ""]
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(head))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


def get(results, scenario, subject, what):
    entry = results.get((scenario, subject))
    return entry[what] if entry else None


def connection_row(table, figures, scenario, subjects, limit):
    """Connections per run of each subject; the target: no more than the server's limit of
    requests per connection forces (limit 1: every request its own connection)."""
    counts = [figures.get((scenario, "connections_" + s)) for s, _ in subjects]
    requests = figures.get((scenario, "requests_qbex"))
    if counts[0] is None:
        return
    forced = None if not limit or requests is None else math.ceil(requests / limit)
    text = "%d (%d requests)" % (counts[0], requests) if requests is not None else "%d" % counts[0]
    other = " / ".join("%s %d" % (name, c) for (_, name), c in zip(subjects[1:], counts[1:]) if c is not None)
    table.add("", "connections", text, other, "", "<= %d (%d per connection)" % (forced, limit) if forced else "",
              None if forced is None else counts[0] <= forced)


def big_rows(table, results, figures, args):
    if ("big", "qbex") not in results:
        return
    label = args.big_label
    largest = figures.get(("big", "largest_block"))
    blocks = figures.get(("big", "blocks_count"))
    q_wall, q_cpu, q_peak = (get(results, "big", "qbex", w) for w in ("wall", "cpu", "peak"))
    for subject, name, wall_target, cpu_target in (("blocks", "curl, qbex's blocks (b)", 1.05, 1.5),
                                                   ("whole", "curl, one request (a)", None, None)):
        if ("big", subject) not in results:
            continue
        c_wall, c_cpu, c_peak = (get(results, "big", subject, w) for w in ("wall", "cpu", "peak"))
        r = ratio(q_wall, c_wall)
        table.add("%s file vs %s" % (label, name), "wall s", fmt(q_wall), fmt(c_wall), fmt(r),
                  "<= %.2f x" % wall_target if wall_target else "", None if not wall_target or r is None else r <= wall_target)
        r = ratio(q_cpu, c_cpu)
        table.add("", "processor s", fmt(q_cpu), fmt(c_cpu), fmt(r), "<= %.1f x" % cpu_target if cpu_target else "",
                  None if not cpu_target or r is None else r <= cpu_target)
        first = subject == "blocks"
        table.add("", "peak MB", fmt(q_peak, 1), fmt(c_peak, 1), "", "<= 48 MB" if first else "",
                  None if not first or q_peak is None else q_peak <= 48.0)
    floor_rows(table, results, figures, args, q_wall)
    if blocks is not None:
        initial = figures.get(("big", "initial_block_bytes"))
        table.add("%s file: qbex's blocks" % label, "count / largest / first 5 s",
                  "%d / %.1f MB / %.0f MB" % (blocks, largest / 1e6, (initial or 0) / 1e6), "", "", "", None)
    connection_row(table, figures, "big", (("qbex", "qbex"), ("blocks", "(b)"), ("whole", "(a)")), args.keepalive)


def floor_rows(table, results, figures, args, q_wall):
    """What the block-size rule makes the least wall time against (a): five seconds of
    100,000-byte blocks, then the rest at the pace of curl's single request."""
    a_wall = get(results, "big", "whole", "wall")
    initial = figures.get(("big", "initial_block_bytes"))
    if a_wall is None or initial is None or not args.big_bytes:
        return
    size = args.big_bytes
    rate_a = size / a_wall
    title = "%s file vs (a): the design's floor" % args.big_label
    if initial < size:
        own = 5.0 + (size - initial) / rate_a
        table.add(title, "qbex's first 5 s, then (a)'s pace s", fmt(own), fmt(a_wall), fmt(own / a_wall), "", None)
        title = ""
    m_wall = get(results, "medium", "blocks", "wall")
    if m_wall and args.medium_bytes:
        rate_small = args.medium_bytes / m_wall
        small_time = min(5.0, size / rate_small)
        best = small_time + (size - small_time * rate_small) / rate_a
        table.add(title, "5 s at curl's pace in 100,000-byte blocks, then (a)'s s", fmt(best), fmt(a_wall),
                  fmt(best / a_wall), "", None)
        title = ""
    table.add(title, "qbex measured s", fmt(q_wall), fmt(a_wall), fmt(ratio(q_wall, a_wall)), "", None)


def startup_rows(table, results):
    if ("startup", "qbex") not in results:
        return
    table.add("qbex's start-up and close, one 1-byte file", "wall s", fmt(get(results, "startup", "qbex", "wall")),
              "", "", "", None)
    table.add("", "processor s", fmt(get(results, "startup", "qbex", "cpu")), "", "", "", None)


def startup_less(table, results, scenario, subject):
    """qbex's wall time without its fixed start-up and close (for information: the
    targets compare whole runs)."""
    start = get(results, "startup", "qbex", "wall")
    q = get(results, scenario, "qbex", "wall")
    c = get(results, scenario, subject, "wall")
    if start is None or q is None or not c:
        return
    table.add("", "wall s less start-up and close", fmt(q - start), fmt(c), fmt((q - start) / c), "", None)


def medium_rows(table, results, figures, args):
    if ("medium", "qbex") not in results:
        return
    scenario = "%s file in 100,000-byte blocks vs curl, the same blocks" % args.medium_label
    for what, name, digits, target in (("wall", "wall s", 2, 1.15), ("cpu", "processor s", 2, None),
                                       ("peak", "peak MB", 1, None)):
        q = get(results, "medium", "qbex", what)
        c = get(results, "medium", "blocks", what)
        r = ratio(q, c)
        table.add(scenario if what == "wall" else "", name, fmt(q, digits), fmt(c, digits), fmt(r),
                  "<= %.2f x" % target if target else "", None if target is None or r is None else r <= target)
    startup_less(table, results, "medium", "blocks")
    blocks = figures.get(("medium", "blocks_count"))
    largest = figures.get(("medium", "largest_block"))
    if blocks is not None:
        table.add("", "blocks: count / largest", "%d / %d bytes" % (blocks, largest), "", "", "", None)
    connection_row(table, figures, "medium", (("qbex", "qbex"), ("blocks", "curl")), args.keepalive)


def small_rows(table, results, figures, args):
    many, few = args.small_many, args.small_few
    if ("small%d" % many, "qbex") not in results and ("small%d" % few, "qbex") not in results:
        return
    for count in (many, few):
        scenario = "small%d" % count
        title = "%s files of 1 KiB vs curl" % format(count, ",")
        for what, name, digits, target in (("wall", "wall s", 2, 1.3), ("cpu", "processor s", 2, 1.5),
                                           ("peak", "peak MB", 1, None)):
            q = get(results, scenario, "qbex", what)
            c = get(results, scenario, "curl", what)
            r = ratio(q, c)
            table.add(title if what == "wall" else "", name, fmt(q, digits), fmt(c, digits), fmt(r),
                      "<= %.1f x" % target if target else "", None if target is None or r is None else r <= target)
        startup_less(table, results, scenario, "curl")
        connection_row(table, figures, scenario, (("qbex", "qbex"), ("curl", "curl")), args.keepalive)
    q = ratio(get(results, "small%d" % many, "qbex", "wall"), get(results, "small%d" % few, "qbex", "wall"))
    c = ratio(get(results, "small%d" % many, "curl", "wall"), get(results, "small%d" % few, "curl", "wall"))
    limit = 11.0 * many / few / 10.0
    table.add("%s vs %s files" % (format(many, ","), format(few, ",")), "wall ratio", fmt(q), fmt(c), "",
              "<= %.0f" % limit, None if q is None else q <= limit)


def queue_rows(table, results, figures, entries):
    if ("queue", "startup_from_main_ms") not in figures:
        return
    scenario = "queue of %s entries" % format(entries, ",")
    rows = (
        ("startup_from_launch_ms", "start-up to shown window ms", 2000.0, "< 2000 ms"),
        ("startup_from_main_ms", "  of which from main() ms", None, ""),
        ("load_ms", "  settings + queue file ms", None, ""),
        ("window_ms", "  window built and shown ms", None, ""),
        ("refresh_ms", "refresh after one row changes ms", 5.0, "< 5 ms"),
        ("view_refresh_ms", "  window only ms", None, ""),
        ("save_ms", "save ms", 200.0, "< 200 ms"),
        ("save_blocked_ms", "  window blocked, written in background ms", None, ""),
        ("save_written_ms", "  background save until on disk ms", None, ""),
        ("slow_save_ms", "save, fsync +200 ms: window blocked ms", None, ""),
        ("slow_save_blocked_ms", "  window blocked, written in background ms", None, ""),
        ("slow_save_written_ms", "  background save until on disk ms", None, ""),
    )
    first = True
    for key, name, limit, target in rows:
        value = figures.get(("queue", key))
        if value is None:
            continue
        table.add(scenario if first else "", name, fmt(value, 1 if value >= 10 else 2), "", "", target,
                  None if limit is None else value < limit)
        first = False
    table.add("", "peak MB", fmt(get(results, "queue", "qbex", "peak"), 1), "", "", "", None)


def latency_rows(table, results, args):
    """Through the proxy: qbex against curl replaying its requests, with one request per
    file (curl) as the floor the protocol's two requests per file set, and the round trips
    each file costs."""
    for rtt in (int(r) for r in args.latency_rtts.split()):
        big, small = "rtt%dbig" % rtt, "rtt%dsmall" % rtt
        if (big, "qbex") not in results and (small, "qbex") not in results:
            continue
        title = "%s MB at %d ms round trip" % (format(args.latency_big_bytes // 1000000, ","), rtt)
        q, c, w = (get(results, big, s, "wall") for s in ("qbex", "blocks", "whole"))
        r = ratio(q, c)
        table.add(title, "wall s (curl: qbex's blocks)", fmt(q, 2), fmt(c, 2), fmt(r), "<= 1.05 x",
                  None if r is None else r <= 1.05)
        table.add("", "  curl, one request s (floor)", "", fmt(w, 2), fmt(ratio(q, w)), "", None)
        title = "%d files of 10 KiB at %d ms round trip" % (args.latency_small, rtt)
        q, c = get(results, small, "qbex", "wall"), get(results, small, "curl", "wall")
        r = ratio(q, c)
        table.add(title, "wall s (curl: qbex's requests)", fmt(q, 2), fmt(c, 2), fmt(r), "<= 1.05 x",
                  None if r is None else r <= 1.05)
        per_file = None if q is None or not rtt else q / args.latency_small / (rtt / 1000.0)
        per_file_curl = None if c is None or not rtt else c / args.latency_small / (rtt / 1000.0)
        table.add("", "  round trips per file", fmt(per_file, 1), fmt(per_file_curl, 1), "", "", None)


def parallel_rows(table, results, figures, args):
    """Several files at once: qbex with N files at once against curl with N transfers at
    once, for every set of files and round trip; then how much faster N = 4 is than N = 1
    (at 100 ms at least 3.5 x; on loopback no slower) and the connections each opened."""
    ns = [int(n) for n in args.parallel_ns.split()]
    for spec in args.parallel_files.split():
        count, size = (int(part) for part in spec.split("x"))
        for rtt in (int(r) for r in args.parallel_rtts.split()):
            key = lambda n: "parallel-%s-rtt%d-n%d" % (spec, rtt, n)
            if not any((key(n), "qbex") in results for n in ns):
                continue
            title = "%s files of %s bytes, %s" % (format(count, ","), format(size, ","),
                                                 "%d ms round trip" % rtt if rtt else "loopback")
            for n in ns:
                q, c = get(results, key(n), "qbex", "wall"), get(results, key(n), "curl", "wall")
                r = ratio(q, c)
                table.add(title, "N = %d: wall s (curl: %d at once)" % (n, n), fmt(q), fmt(c), fmt(r), "<= 1.10 x",
                          None if r is None else r <= 1.10)
                title = ""
            speedup_row(table, results, key, rtt)
            if rtt == 0:
                q1, c1 = get(results, "parallel-one", "qbex", "wall"), get(results, "parallel-one", "curl", "wall")
                table.add("", "one file: wall s (start-up and close)", fmt(q1), fmt(c1), fmt(ratio(q1, c1)), "", None)
                if q1 is not None and c1 is not None:
                    for n in ns:
                        q, c = get(results, key(n), "qbex", "wall"), get(results, key(n), "curl", "wall")
                        if q is None or c is None:
                            continue
                        r = ratio(q - q1, c - c1)
                        table.add("", "N = %d less the one file's run: wall s" % n, fmt(q - q1), fmt(c - c1), fmt(r),
                                  "", None)
            ports = ["%d: %s / %s" % (n, fmt(figures.get((key(n), "ports_qbex")), 0),
                                      fmt(figures.get((key(n), "ports_curl")), 0)) for n in ns]
            table.add("", "connections by N (qbex / curl)", ", ".join(ports), "", "", "", None)


def speedup_row(table, results, key, rtt):
    """N = 4 against N = 1, for qbex and for curl; nothing when either was not measured."""
    q1, c1 = get(results, key(1), "qbex", "wall"), get(results, key(1), "curl", "wall")
    q4, c4 = get(results, key(4), "qbex", "wall"), get(results, key(4), "curl", "wall")
    speedup, curl_speedup = ratio(q1, q4), ratio(c1, c4)
    if speedup is None:
        return
    target, met = "", None
    if rtt >= 100:
        target, met = ">= 3.5 x", speedup >= 3.5
    elif rtt == 0:
        target, met = ">= 1.0 x (no slower)", speedup >= 1.0
    table.add("", "N = 4 vs N = 1: times faster", fmt(speedup) + " x",
              "" if curl_speedup is None else fmt(curl_speedup) + " x", "", target, met)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("figures")
    parser.add_argument("--server", default="", help="the server the runs went to")
    parser.add_argument("--keepalive", type=int, default=0,
                        help="requests per connection the server allows at most (1: one each; 0: unknown)")
    parser.add_argument("--big-label", default="1 GiB")
    parser.add_argument("--big-bytes", type=int, default=0)
    parser.add_argument("--medium-label", default="50 MB")
    parser.add_argument("--medium-bytes", type=int, default=0)
    parser.add_argument("--small-many", type=int, default=10000)
    parser.add_argument("--small-few", type=int, default=1000)
    parser.add_argument("--queue-entries", type=int, default=100000)
    parser.add_argument("--latency-small", type=int, default=300)
    parser.add_argument("--latency-big-bytes", type=int, default=100000000)
    parser.add_argument("--latency-rtts", default="20 100")
    parser.add_argument("--parallel-files", default="300x10240 1000x1024", help="COUNTxBYTES of each set")
    parser.add_argument("--parallel-rtts", default="0 20 100")
    parser.add_argument("--parallel-ns", default="1 2 4")
    parser.add_argument("--load", default="", help="load averages before / after the run")
    parser.add_argument("--minutes", default="", help="how long the run took")
    args = parser.parse_args()
    results = load_results(args.results)
    figures = load_figures(args.figures)
    runs = sorted({v["runs"] for v in results.values()})
    print()
    print("qbex benchmarks, %s; %s, %d cores; medians of %s runs"
          % (time.strftime("%Y-%m-%d %H:%M %Z"), cpu_model(), os.cpu_count() or 0,
             "/".join(str(r) for r in runs) or "0"))
    if args.server:
        print("server: %s" % args.server)
    if args.load or args.minutes:
        print("load average (1, 5, 15 min) before / after: %s; the run took %s min" % (args.load, args.minutes))
    print()
    table = Table()
    big_rows(table, results, figures, args)
    startup_rows(table, results)
    medium_rows(table, results, figures, args)
    small_rows(table, results, figures, args)
    queue_rows(table, results, figures, args.queue_entries)
    latency_rows(table, results, args)
    parallel_rows(table, results, figures, args)
    table.print()


if __name__ == "__main__":
    main()

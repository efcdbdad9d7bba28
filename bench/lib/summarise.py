#!/usr/bin/env python3
"""Prints the table of a benchmark run from bench/run.sh's measurements.

    summarise.py RESULTS FIGURES --big-label L --small-many N --small-few M --queue-entries Q

RESULTS: scenario, subject, run, wall s, processor s, peak KiB (one line per command;
lines with the same scenario, subject and run are one measurement: their times add up,
the peak is the largest). FIGURES: scenario, name, run, value (figures a program
measured itself). Every figure shown is the median over the runs; a ratio is the ratio
of two medians. Memory in MB of 1,000,000 bytes.
"""

import argparse
import collections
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


def big_rows(table, results, figures, label):
    if ("big", "qbex") not in results:
        return
    largest = figures.get(("big", "largest_block"))
    blocks = figures.get(("big", "blocks_count"))
    for subject, name, wall_target in (("whole", "curl, one request (a)", 1.10), ("blocks", "curl, qbex's blocks (b)", None),
                                       ("qt", "Qt's HTTP client alone, qbex's blocks (c)", None)):
        if ("big", subject) not in results:
            continue
        scenario = "%s file vs %s" % (label, name)
        q_wall, c_wall = get(results, "big", "qbex", "wall"), get(results, "big", subject, "wall")
        q_cpu, c_cpu = get(results, "big", "qbex", "cpu"), get(results, "big", subject, "cpu")
        q_peak, c_peak = get(results, "big", "qbex", "peak"), get(results, "big", subject, "peak")
        r = ratio(q_wall, c_wall)
        table.add(scenario, "wall s", fmt(q_wall), fmt(c_wall), fmt(r),
                  "<= %.2f x" % wall_target if wall_target else "", None if not wall_target or r is None else r <= wall_target)
        r = ratio(q_cpu, c_cpu)
        cpu_target = subject == "whole"
        table.add("", "processor s", fmt(q_cpu), fmt(c_cpu), fmt(r), "<= 2 x" if cpu_target else "",
                  None if not cpu_target or r is None else r <= 2.0)
        limit = None if largest is None else 80 + 3 * largest / 1e6
        table.add("", "peak MB", fmt(q_peak, 1), fmt(c_peak, 1), fmt(ratio(q_peak, c_peak)),
                  "<= %.0f MB (80 + 3 x block)" % limit if limit and subject == "whole" else "",
                  None if subject != "whole" or limit is None or q_peak is None else q_peak <= limit)
    if blocks is not None:
        table.add("%s file: qbex's blocks" % label, "count / largest", "%d / %.1f MB" % (blocks, largest / 1e6),
                  "", "", "", None)


def small_rows(table, results, many, few):
    if ("small%d" % many, "qbex") not in results:
        return
    for count in (many, few):
        scenario = "%s files of 1 KiB vs curl" % format(count, ",")
        for what, name, digits in (("wall", "wall s", 2), ("cpu", "processor s", 2), ("peak", "peak MB", 1)):
            q = get(results, "small%d" % count, "qbex", what)
            c = get(results, "small%d" % count, "curl", what)
            table.add(scenario if what == "wall" else "", name, fmt(q, digits), fmt(c, digits), fmt(ratio(q, c)), "", None)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results")
    parser.add_argument("figures")
    parser.add_argument("--big-label", default="1 GiB")
    parser.add_argument("--small-many", type=int, default=10000)
    parser.add_argument("--small-few", type=int, default=1000)
    parser.add_argument("--queue-entries", type=int, default=100000)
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
    if args.load or args.minutes:
        print("load average (1, 5, 15 min) before / after: %s; the run took %s min" % (args.load, args.minutes))
    print()
    table = Table()
    big_rows(table, results, figures, args.big_label)
    small_rows(table, results, args.small_many, args.small_few)
    queue_rows(table, results, figures, args.queue_entries)
    table.print()


if __name__ == "__main__":
    main()

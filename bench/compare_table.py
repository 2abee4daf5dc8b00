#!/usr/bin/env python3
"""The medians of bench/compare.sh's raw figures, per scenario and server, as a markdown
table with the ratio ours/uWS; writes the fanout figures and a gnuplot script next to it.

    compare_table.py RAW.tsv OUTDIR

RAW.tsv lines: scenario, size, server, round, key, value (tab-separated).
"""
import collections
import math
import os
import statistics
import sys

import raw_figures

SERVERS = [("ours", "ours"), ("uws", "uWebSockets"), ("node", "Node ws")]


def load(path):
    values = collections.defaultdict(list)
    runs = collections.defaultdict(set)
    failed = collections.defaultdict(int)
    loads = []
    for scenario, size, server, rnd, key, v in raw_figures.figures(path):
        runs[(scenario, size, server)].add(rnd)
        if key == "status" and v != 0:
            failed[(scenario, size, server)] += 1
        if key == "load1":
            loads.append(v)
        if not math.isnan(v):
            values[(scenario, size, server, key)].append(v)
    return values, runs, failed, loads


def fmt(v):
    if v is None:
        return "–"
    if v >= 100:
        return f"{v:.0f}"
    if v >= 10:
        return f"{v:.1f}"
    if v >= 1:
        return f"{v:.2f}"
    return f"{v:.3f}"


def main():
    raw, outdir = sys.argv[1], sys.argv[2]
    values, runs, failed, loads = load(raw)
    servers = [(s, name) for s, name in SERVERS if any(k[2] == s for k in runs)]

    def median(scenario, size, server, key, scale=1.0):
        vals = values.get((scenario, size, server, key))
        return statistics.median(vals) * scale if vals else None

    def sizes(scenario):
        return sorted({k[1] for k in runs if k[0] == scenario})

    def broadcasts(size):
        vals = values.get(("fanout", size, "ours", "fanout_broadcasts")) or values.get(
            ("fanout", size, "uws", "fanout_broadcasts"))
        return int(max(vals)) if vals else 0

    def rounds(scenario, size):
        return "/".join(str(len(runs.get((scenario, size, s), ()))) for s, _ in servers)

    # (scenario, label, [(figure, key, unit, scale)])
    blocks = []
    for n in sizes("storm"):
        blocks.append(("storm", n, f"arrival storm: {n:,} connections at once", [
            ("until all have their initial state", "arrival_ms", "s", 1e-3),
            ("server CPU per delivered message", "arrival_cpu_us_per_msg", "µs", 1),
        ]))
    for n in sizes("fanout"):
        blocks.append(("fanout", n, f"fanout: {n:,} readers, {broadcasts(n)} board broadcasts", [
            ("server CPU per delivered message", "fanout_cpu_us_per_msg", "µs", 1),
            ("last reader has the board, p50", "fanout_last_p50_ms", "ms", 1),
            ("last reader has the board, p99", "fanout_last_p99_ms", "ms", 1),
            ("first reader has the board, p50", "fanout_first_p50_ms", "ms", 1),
            ("first reader has the board, p99", "fanout_first_p99_ms", "ms", 1),
        ]))
    for n in sizes("joins"):
        blocks.append(("joins", n, f"joins: {n} players join in turn", [
            ("joins per second", "joins_per_s", "", 1),
            ("join acknowledgement, p50", "joins_ack_p50_ms", "ms", 1),
            ("join acknowledgement, p99", "joins_ack_p99_ms", "ms", 1),
            (f"board reaches all {n}, p50", "joins_board_all_p50_ms", "ms", 1),
            (f"board reaches all {n}, p99", "joins_board_all_p99_ms", "ms", 1),
        ]))
    # Memory: after the storm (and the separate idle runs), then, as a by-product, with
    # the fanout's readers connected, read at the end of their arrival.
    for scenario, label, key, note in (
            ("storm", "idle", "idle_kib_per_conn", ""),
            ("idle", "idle", "idle_kib_per_conn", ""),
            ("fanout", "idle, fanout readers", "arrival_kib_per_conn", ", read as the arrival ended")):
        for n in sizes(scenario):
            blocks.append((scenario, n, label, [
                (f"server memory per WebSocket connection ({n:,} open{note})", key, "KiB", 1),
            ]))

    names = [name for _, name in servers]
    head = "| scenario | figure | " + " | ".join(names) + " | ours / uWS | runs |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for scenario, size, label, figures in blocks:
        first = True
        for figure, key, unit, scale in figures:
            meds = [median(scenario, size, s, key, scale) for s, _ in servers]
            ours = meds[0] if servers and servers[0][0] == "ours" else None
            uws = meds[[s for s, _ in servers].index("uws")] if any(s == "uws" for s, _ in servers) else None
            ratio = f"{ours / uws:.2f}" if ours is not None and uws else "–"
            cells = [fmt(m) + (f" {unit}" if unit and m is not None else "") for m in meds]
            print(f"| {label if first else ''} | {figure} | " + " | ".join(cells) +
                  f" | {ratio} | {rounds(scenario, size) if first else ''} |")
            first = False
    print()
    print("Medians over the runs of each server; \"runs\" counts them per server in the order of the")
    print("columns. Every run started the server afresh; the servers took turns round by round.")
    if loads:
        print(f"1-minute load average at the start of the runs: {min(loads):.2f} to {max(loads):.2f} "
              f"(median {statistics.median(loads):.2f}).")
    for (scenario, size, server), count in sorted(failed.items()):
        print(f"- {scenario} {size} {server}: {count} run(s) did not finish cleanly; see logs/.")

    # The plot: last reader p50 and CPU per message against readers, ours and uWS.
    fanout_sizes = sizes("fanout")
    for name in ("fanout.dat", "fanout.gp", "fanout.png"):
        if os.path.exists(os.path.join(outdir, name)):
            os.remove(os.path.join(outdir, name))
    if not fanout_sizes:
        return
    with open(os.path.join(outdir, "fanout.dat"), "w") as dat:
        dat.write("# readers ours_last_p50_ms uws_last_p50_ms ours_cpu_us uws_cpu_us\n")
        for n in fanout_sizes:
            row = [median("fanout", n, s, k) for k in ("fanout_last_p50_ms",) for s in ("ours", "uws")]
            row += [median("fanout", n, s, "fanout_cpu_us_per_msg") for s in ("ours", "uws")]
            dat.write(f"{n} " + " ".join("NaN" if v is None else f"{v:.4f}" for v in row) + "\n")
    with open(os.path.join(outdir, "fanout.gp"), "w") as gp:
        gp.write(f"""set terminal pngcairo size 1100,440 font ",10"
set output "{os.path.join(outdir, 'fanout.png')}"
set datafile missing "NaN"
set key top left
set grid
set xlabel "readers"
set xtics ({", ".join(f'"{n:,}" {n}' for n in fanout_sizes)})
set xrange [0:{max(fanout_sizes, default=1000) * 1.08:.0f}]
set yrange [0:*]
set multiplot layout 1,2 title "Board broadcast to N readers (medians)"
set title "last reader has the board, p50"
set ylabel "ms"
plot "{os.path.join(outdir, 'fanout.dat')}" using 1:2 with linespoints lw 2 pt 7 title "ours", \\
     "" using 1:3 with linespoints lw 2 pt 5 title "uWebSockets"
set title "server CPU per delivered message"
set ylabel "µs"
plot "{os.path.join(outdir, 'fanout.dat')}" using 1:4 with linespoints lw 2 pt 7 title "ours", \\
     "" using 1:5 with linespoints lw 2 pt 5 title "uWebSockets"
unset multiplot
""")


if __name__ == "__main__":
    main()

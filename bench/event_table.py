#!/usr/bin/env python3
"""The event runs of bench/event.sh as a markdown table (medians per scenario, size and
server, with the ratios of ours to each other server) and two plots against the number
of players: the time until every prompt player holds the final board of the arrival, and
the wire bytes per player and second.

    event_table.py OUTDIR RAW.tsv...

RAW.tsv lines: scenario, size, server, round, key, value (tab-separated). A run that has
no figure for the final board did not finish within its time limit.
"""
import collections
import math
import os
import shutil
import statistics
import subprocess
import sys

import raw_figures

SERVERS = [("ours", "ours"), ("uws", "uWebSockets")]

# (label, key, scale, unit); derived keys are made in runs_of().
FIGURES = [
    ("players arrived (initial state or handshake) by the end", "arrival_connections", 1, ""),
    ("first connect until the last arrival", "arrival_ms", 1e-3, "s"),
    ("first connect until every prompt player holds the final board", "until_final_s", 1, "s"),
    ("after the last arrival, until every prompt player holds it", "event_final_board_all_ms", 1, "ms"),
    ("a later board reaches every prompt player, p50", "event_change_all_p50_ms", 1, "ms"),
    ("a later board reaches every prompt player, p99", "event_change_all_p99_ms", 1, "ms"),
    ("wire bytes per player per second, whole run", "event_wire_bytes_per_player_s", 1e-3, "kB"),
    ("wire bytes per player per second, hold", "event_hold_wire_bytes_per_player_s", 1e-3, "kB"),
    ("server CPU over the run", "event_server_cpu_s", 1, "s"),
    ("the tool's CPU over the run", "event_tool_cpu_s", 1, "s"),
    ("server peak RSS (VmHWM)", "event_server_peak_rss_kib", 1 / 1024, "MiB"),
    ("connections cut after arriving: prompt / slow (before arriving)", "cuts", None, ""),
    ("slow reader's newest board, age p50", "event_slow_age_p50_ms", 1e-3, "s"),
    ("slow reader's newest board, age p99", "event_slow_age_p99_ms", 1e-3, "s"),
    ("slow reader's newest board, age max", "event_slow_age_max_ms", 1e-3, "s"),
    ("fastest slow reader (throttle 125,000 B/s)", "event_slow_rate_max", 1e-3, "kB/s"),
]


def runs_of(paths):
    """{(scenario, size, server): [figures of one run]} in the order the runs were made."""
    runs = collections.OrderedDict()
    for path in paths:
        for scenario, size, server, rnd, key, v in raw_figures.figures(path):
            runs.setdefault((scenario, size, server, path, rnd), {})[key] = v
    grouped = collections.defaultdict(list)
    for (scenario, size, server, _, _), figures in runs.items():
        if "arrival_ms" in figures and "event_final_board_all_ms" in figures:
            figures["until_final_s"] = (figures["arrival_ms"] + figures["event_final_board_all_ms"]) / 1000
        grouped[(scenario, size, server)].append(figures)
    return grouped


def finished(run):
    return "event_final_board_all_ms" in run


# Figures that only a run that got that far has; the others are shown for every run.
NEEDS_FINISH = {"until_final_s", "event_final_board_all_ms"}


def fmt(v):
    if v is None or math.isnan(v):
        return "–"
    if abs(v) >= 100:
        return f"{v:,.0f}"
    if abs(v) >= 10:
        return f"{v:.1f}"
    if abs(v) >= 1:
        return f"{v:.2f}"
    return f"{v:.3f}"


def median(runs, key, scale):
    if key in NEEDS_FINISH:
        runs = [r for r in runs if finished(r)]
    if key == "arrival_ms":
        # Only a run whose arrival ended before its time limit goes on to the hold.
        runs = [r for r in runs if "event_players" in r]
    vals = [r[key] for r in runs if key in r and not math.isnan(r[key])]
    return statistics.median(vals) * scale if vals else None


def cell(runs, key, scale, unit):
    limit = max(r.get("seconds", 0) for r in runs)
    if key in NEEDS_FINISH and not any(map(finished, runs)):
        return f"did not finish in {limit:.0f} s"
    if key == "arrival_ms" and median(runs, key, scale) is None:
        return f"did not finish in {limit:.0f} s"
    if key == "cuts":
        if any("cut_prompt" not in r for r in runs):
            # A run whose arrival did not end reports its cuts as one figure.
            return f"{sum(r.get('cut', 0) for r in runs):.0f} in all"
        prompt = sum(r.get("cut_prompt", 0) for r in runs)
        slow = sum(r.get("cut_slow", 0) for r in runs)
        before = sum(r.get("cut_before_arrival", 0) for r in runs)
        return f"{prompt:.0f} / {slow:.0f} ({before:.0f})"
    m = median(runs, key, scale)
    return "–" if m is None else f"{fmt(m)} {unit}"


def servers_of(grouped):
    """(name, label) of every server in the figures: ours first, uWebSockets last, and
    between them our server as built elsewhere (alternate.sh's NAME=DIR), by name."""
    present = {k[2] for k in grouped}
    labels = dict(SERVERS)
    others = sorted(present - set(labels))
    order = ["ours"] + others + ["uws"]
    return [(name, labels.get(name, f"ours ({name})")) for name in order if name in present or name in labels]


def table(grouped):
    servers = servers_of(grouped)
    others = servers[1:]
    short = {"uws": "uWS"}
    head = ["scenario", "players", "figure"] + [label for _, label in servers]
    head += [f"ours / {short.get(name, name)}" for name, _ in others]
    head += [f"runs finished ({', '.join(short.get(n, n) for n, _ in servers)})", "load"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for scenario, size in sorted({(k[0], k[1]) for k in grouped}):
        runs = {name: grouped.get((scenario, size, name), []) for name, _ in servers}
        every = [r for rs in runs.values() for r in rs]
        loads = [r["load1"] for r in every if "load1" in r]
        counted = ", ".join(f"{sum(map(finished, runs[n]))}/{len(runs[n])}" for n, _ in servers)
        first = True
        for label, key, scale, unit in FIGURES:
            if all(key not in r for r in every) and key != "cuts" and key not in NEEDS_FINISH:
                continue
            medians = {n: median(rs, key, scale or 1) if key != "cuts" else None for n, rs in runs.items()}
            a = medians["ours"]
            ratios = [fmt(a / medians[n]) if a is not None and medians[n] else "–" for n, _ in others]
            lead = (f"{scenario} | {size:,} |" if first else " | |")
            tail = f"{counted} | {min(loads):.1f}–{max(loads):.1f} |" if first and loads else " | |"
            cells = [cell(runs[n], key, scale, unit) if runs[n] else "–" for n, _ in servers]
            lines.append(f"| {lead} {label} | " + " | ".join(cells) + " | " + " | ".join(ratios) + f" | {tail}")
            first = False
    return "\n".join(lines) + "\n"


def plot(grouped, outdir):
    scenarios = sorted({k[0] for k in grouped if not k[0].startswith("event-slow")})
    sizes = sorted({k[1] for k in grouped})
    servers = servers_of(grouped)
    columns = [(s, server) for s in scenarios for server, _ in servers]
    with open(os.path.join(outdir, "event.dat"), "w") as out:
        out.write("# players " + " ".join(f"{s}:{server}:final_s {s}:{server}:bytes_per_player_s"
                                          for s, server in columns) + "\n")
        for size in sizes:
            row = [str(size)]
            for s, server in columns:
                runs = grouped.get((s, size, server), [])
                for key in ("until_final_s", "event_wire_bytes_per_player_s"):
                    m = median(runs, key, 1)
                    row.append("NaN" if m is None else f"{m:.6g}")
            out.write(" ".join(row) + "\n")
    plots = []
    for i, (s, server) in enumerate(columns):
        name = f"{dict(servers)[server]}, compression {s.split('-')[-1]}"
        plots.append((2 + 2 * i, 3 + 2 * i, name))
    script = os.path.join(outdir, "event.gp")
    with open(script, "w") as gp:
        gp.write("set terminal pngcairo size 1100,450 font ',10'\n")
        gp.write("set output 'event.png'\n")
        gp.write("set multiplot layout 1,2\nset key top left\nset grid\nset xlabel 'players arriving at once'\n")
        gp.write("set logscale x\nset xrange [700:14000]\nset xtics (1000, 3000, 10000)\nset logscale y\n")
        gp.write("set title 'until every prompt player holds the final board (unfinished runs: no point)'\n")
        gp.write("set ylabel 's from the first connect'\n")
        gp.write("plot " + ", ".join(f"'event.dat' using 1:{c} with linespoints title '{n}'" for c, _, n in plots) + "\n")
        gp.write("set title 'wire bytes per player per second'\nset ylabel 'bytes'\nset yrange [1000:*]\n")
        gp.write("plot " + ", ".join(f"'event.dat' using 1:{c} with linespoints title '{n}'" for _, c, n in plots) + "\n")
        gp.write("unset multiplot\n")
    if shutil.which("gnuplot"):
        subprocess.run(["gnuplot", "event.gp"], cwd=outdir, check=True)


def main():
    if len(sys.argv) < 3 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    outdir, paths = sys.argv[1], sys.argv[2:]
    grouped = runs_of(paths)
    os.makedirs(outdir, exist_ok=True)
    text = table(grouped)
    with open(os.path.join(outdir, "event.md"), "w") as out:
        out.write(text)
    print(text)
    plot(grouped, outdir)


if __name__ == "__main__":
    main()

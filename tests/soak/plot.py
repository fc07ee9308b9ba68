#!/usr/bin/python3
"""The soak's figures over the run, drawn from its figures.csv:
   plot.py <figures.csv> <figures.png> <seconds when the work ended>
Resident memory and descriptors of the server, of each workstation's service
and (grey) of each helper; and the workstations logged in as the control
panel sees them and as the crowd counts its own."""
import csv
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read(path):
    series = defaultdict(lambda: ([], [], []))  # label -> minutes, MiB, descriptors
    logged = {}  # minute -> (panel, crowd)
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            minute = int(row["seconds"]) / 60
            logged[minute] = (int(row["real_logged_in"] or 0), int(row["crowd_logged_in"] or 0))
            if not row["process"]:
                continue
            minutes, mib, descriptors = series[row["process"]]
            minutes.append(minute)
            mib.append(int(row["rss_kib"]) / 1024)
            # Those that hold an Access program that still runs are not drawn:
            # they follow the programs' number, and the growth check leaves them out.
            descriptors.append(int(row["descriptors"]) - int(row.get("running_held") or 0))
    return series, logged


def main():
    source, target, work_end = sys.argv[1], sys.argv[2], float(sys.argv[3]) / 60
    series, logged = read(source)
    figure, (memory, descriptors, links) = plt.subplots(3, 1, sharex=True, figsize=(11, 10))
    for label, (minutes, mib, fds) in sorted(series.items()):
        helper = label.endswith("helper")
        style = {"color": "0.75", "linewidth": 0.6} if helper else {"linewidth": 1.2 if label == "server" else 0.8}
        name = None if helper else label
        memory.plot(minutes, mib, label=name, **style)
        descriptors.plot(minutes, fds, label=name, **style)
    minutes = sorted(logged)
    links.plot(minutes, [logged[m][0] for m in minutes], label="connected (the control panel's model)")
    links.plot(minutes, [logged[m][1] for m in minutes], label="scripted workstations logged in")
    for axis, title in ((memory, "resident memory (MiB)"), (descriptors, "descriptors (less running programs')"), (links, "workstations")):
        axis.set_ylabel(title)
        axis.axvline(work_end, color="0.4", linestyle="--", linewidth=0.8)
        axis.grid(True, linewidth=0.3)
    descriptors.set_yscale("log")
    memory.legend(fontsize=7, ncol=5, loc="lower left")
    links.legend(fontsize=8, loc="lower right")
    links.set_xlabel("minutes (the dashed line: the work ends, the site settles)")
    figure.suptitle("Soak: services (helpers grey) and logged-in workstations")
    figure.tight_layout()
    figure.savefig(target, dpi=90)


if __name__ == "__main__":
    main()

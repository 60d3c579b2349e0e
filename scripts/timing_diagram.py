#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the Quavex protocol as a timing diagram (SVG) from a run's Value Change Dump.

    build/quavex-sim --vcd run.vcd </dev/null
    scripts/timing_diagram.py run.vcd docs/protocol-timing.svg

Five moments of a whole run, each in a panel of its own on the device clock in microseconds:
the reset handshake with the identification answer, one command byte with its busy wait and
strobe, one FM register write, one sample byte sent and one recorded byte read. The lines are
shown as the registers show them (quavex-sim --vcd): the data lines as one bus with its value,
the four control lines and the five status lines. The output is the same, byte for byte, for the
same run and the same matplotlib, so a test can compare it with the committed picture.
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

CONTROL = ["STROBE", "AUTOFD", "INIT", "SELECTIN"]
STATUS = ["ERROR", "SELECT", "PAPEROUT", "ACK", "BUSY"]
ROWS = ["D0-D7"] + CONTROL + STATUS


def read_vcd(path):
    """The changes of a dump: a list of (time in ns, {name: 0 or 1}) with every line's value."""
    names, values, changes, time = {}, {}, [], 0
    with open(path) as dump:
        for line in dump:
            words = line.split()
            if not words:
                continue
            if words[0] == "$var":
                names[words[3]] = words[4]
            elif line[0] == "#":
                if changes and changes[-1][0] == time:
                    changes[-1] = (time, dict(values))
                else:
                    changes.append((time, dict(values)))
                time = int(line[1:])
            elif line[0] in "01" and line[1:].strip() in names:
                values[names[line[1:].strip()]] = int(line[0])
    changes.append((time, dict(values)))
    return changes


def data_of(values):
    return sum(values.get("D%d" % bit, 0) << bit for bit in range(8))


def control_of(values):
    return sum(values.get(name, 0) << bit for bit, name in enumerate(CONTROL))


def first(changes, start, test):
    for index in range(start, len(changes)):
        if test(changes[index][1]):
            return index
    raise SystemExit("timing_diagram: the run has no such moment")


def moments(changes):
    """(title, start, end) of each panel, in ns of device time."""
    def at(index):
        return changes[index][0]

    handshake_end = first(changes, first(changes, 0, lambda v: control_of(v) == 0x06),
                          lambda v: control_of(v) == 0x05)
    command_data = first(changes, 0, lambda v: data_of(v) == 0x11)
    command = first(changes, command_data, lambda v: control_of(v) == 0x0D)
    fm_index = first(changes, command, lambda v: control_of(v) == 0x09)
    fm_value = first(changes, fm_index, lambda v: control_of(v) == 0x03)
    fm_end = first(changes, fm_value, lambda v: control_of(v) == 0x05)
    sample = first(changes, fm_end, lambda v: control_of(v) == 0x07)
    recording = first(changes, sample, lambda v: control_of(v) == 0x0D and data_of(v) == 0x52)
    read_low = first(changes, first(changes, recording, lambda v: v.get("SELECT") == 1),
                     lambda v: control_of(v) == 0x06)
    return [
        ("Reset handshake, answered 5Ah", 0, at(handshake_end) + 2000),
        ("Command byte 11h (version), then its reply ready", at(command_data) - 2000,
         at(command) + 46000),
        ("FM register write 20h = 2Fh", at(fm_index) - 5000, at(fm_end) + 2000),
        ("Sample byte sent", at(sample) - 4000, at(sample) + 4000),
        ("Recorded byte read", at(read_low) - 5000, at(read_low) + 4000),
    ]


def window(changes, start, end):
    """The states from start to end: the one in force at start, then each change."""
    states = [(0, changes[0][1])]
    for time, values in changes:
        if time <= start:
            states = [(start, values)]
        elif time <= end:
            states.append((time, values))
        else:
            break
    return states


def draw_lines(axis, changes, start, end, row_count):
    """The port lines from start to end (ns) in the top rows of row_count; x in us from start."""
    states = window(changes, start, end)
    times = [(time - start) / 1000.0 for time, _ in states]
    tail = (end - start) / 1000.0
    for row, name in enumerate(ROWS):
        base = row_count - 1 - row
        if name == "D0-D7":
            values = [data_of(v) for _, v in states]
            for index, value in enumerate(values):
                if index and value == values[index - 1]:
                    continue
                stop = next((times[j] for j in range(index + 1, len(values))
                             if values[j] != value), tail)
                axis.fill_between([times[index], stop], base + 0.1, base + 0.7,
                                  color="#dde7f0", edgecolor="#34628c", linewidth=0.6)
                axis.text((times[index] + stop) / 2, base + 0.4, "%02X" % value,
                          ha="center", va="center", fontsize=6)
            continue
        levels = [v.get(name, 0) for _, v in states]
        axis.step(times + [tail], [base + 0.1 + 0.6 * v for v in levels] +
                  [base + 0.1 + 0.6 * levels[-1]], where="post", linewidth=0.9,
                  color="#8c3434" if name in STATUS else "#2f6b2f")
    return tail


def label_panel(axis, title, tail, rows):
    """A panel's title, time axis (us) and row names, top row first."""
    axis.set_title(title, fontsize=8)
    axis.set_xlim(0, tail)
    axis.set_xlabel("device time, µs")
    axis.set_yticks([len(rows) - 1 - row + 0.4 for row in range(len(rows))])
    axis.set_yticklabels(rows)
    axis.tick_params(axis="y", length=0)
    for side in ("top", "right", "left"):
        axis.spines[side].set_visible(False)


def draw(changes, output):
    plt.rcParams["svg.hashsalt"] = "quavex"
    plt.rcParams["font.size"] = 7
    panels = moments(changes)
    figure, axes = plt.subplots(1, len(panels), figsize=(15, 4.2), sharey=True)
    for axis, (title, start, end) in zip(axes, panels):
        tail = draw_lines(axis, changes, start, end, len(ROWS))
        label_panel(axis, title, tail, ROWS)
    figure.suptitle("The Quavex protocol on the port lines, as the registers show them "
                    "(green: control, red: status)", fontsize=9)
    figure.tight_layout()
    figure.savefig(output, format="svg", metadata={"Date": None})


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: timing_diagram.py RUN.vcd OUTPUT.svg")
    draw(read_vcd(sys.argv[1]), sys.argv[2])

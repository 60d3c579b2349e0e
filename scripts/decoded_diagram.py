#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the start of a run as the sigrok decoder shows it (SVG): the port lines with the
decoder's line states and transactions beneath them.

    build/quavex-sim --vcd run.vcd </dev/null
    scripts/decoded_diagram.py run.vcd docs/decoded-handshake.svg

Two panels on the device clock in microseconds: the reset handshake with its answer, and the
version command with its first reply byte. The annotations are sigrok-cli's own, from the decoder
in decoders/quavex. The output is the same, byte for byte, for the same run, sigrok-cli and
matplotlib, so a test can compare it with the committed picture.
"""
import json
import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing_diagram import (ROWS, control_of, data_of, draw_lines, first, label_panel,  # noqa: E402
                            read_vcd)

DECODERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "decoders")
DECODER_ROWS = ["Line states", "Transactions"]
ACCESS_NS = 1000
# Four samples to an access: at one the decoder would say the rate is too low for the host.
SAMPLE_NS = ACCESS_NS // 4


def moments(changes):
    """(title, start, end) of each panel, in ns of device time."""
    answered = first(changes, first(changes, 0, lambda v: control_of(v) == 0x06),
                     lambda v: control_of(v) == 0x05)
    command_data = first(changes, 0, lambda v: data_of(v) == 0x11)
    command = first(changes, command_data, lambda v: control_of(v) == 0x0D)
    # The first reply byte is read when the lines come back to idle after the command's own.
    replied = first(changes, first(changes, command + 2, lambda v: control_of(v) != 0x05),
                    lambda v: control_of(v) == 0x05)
    return [
        ("Reset handshake", 0, changes[answered][0] + 3000),
        ("Version command and its first reply byte", changes[command_data][0] - 3000,
         changes[replied][0] + 3000),
    ]


def decoded(vcd_path, until_ns):
    """The decoder's annotations up to until_ns: (row, start ns, end ns, text)."""
    with open(vcd_path) as dump, tempfile.NamedTemporaryFile("w", suffix=".vcd") as head:
        for line in dump:
            if line.startswith("#") and int(line[1:]) > until_ns:
                break
            head.write(line)
        head.flush()
        trace = subprocess.run(
            ["sigrok-cli", "-I", "vcd:downsample=%d" % SAMPLE_NS, "-i", head.name, "-P",
             "quavex", "-A", "quavex=lines:transactions", "--protocol-decoder-jsontrace"],
            env=dict(os.environ, SIGROKDECODE_DIR=DECODERS), check=True, capture_output=True,
            text=True).stdout
    annotations, begun = [], {}
    # One event a line. What the decoder says at the end of the capture comes after sigrok-cli
    # 0.7.2 has closed its JSON, so the lines are read one by one.
    events = [json.loads(line.rstrip(",")) for line in trace.splitlines()
              if line.startswith('{"ph"')]
    for event in events:
        key = (event["tid"], event["name"])
        if event["ph"] == "B":
            begun[key] = event["ts"]
        elif key in begun:
            annotations.append((event["tid"], begun.pop(key) * 1000, event["ts"] * 1000,
                                event["name"]))
    return annotations


def draw(vcd_path, output):
    changes = read_vcd(vcd_path)
    panels = moments(changes)
    # A little beyond the last panel: the decoder shows what it decoded once a few strobes have
    # shown the rate to be enough, and the FM writes after the version command give them.
    annotations = decoded(vcd_path, panels[-1][2] + 2000000)
    plt.rcParams["svg.hashsalt"] = "quavex"
    plt.rcParams["font.size"] = 7
    rows = ROWS + DECODER_ROWS
    widths = [end - start for _, start, end in panels]
    figure, axes = plt.subplots(1, len(panels), figsize=(15, 5.2), sharey=True,
                                gridspec_kw={"width_ratios": widths})
    for axis, (title, start, end) in zip(axes, panels):
        tail = draw_lines(axis, changes, start, end, len(rows))
        for row, (decoder_row, first_ns, last_ns, text) in (
                (rows.index(a[0]), a) for a in annotations if a[0] in DECODER_ROWS):
            if last_ns <= start or first_ns >= end:
                continue
            base = len(rows) - 1 - row
            left = max(first_ns, start) / 1000.0 - start / 1000.0
            right = min(last_ns, end) / 1000.0 - start / 1000.0
            axis.fill_between([left, right], base + 0.05, base + 0.75, color="#f3ead2",
                              edgecolor="#8c6d1f", linewidth=0.6)
            # Line states are narrow: their value is enough there. What goes on beyond the
            # panel is only marked.
            label = text.split(" ")[0] if decoder_row == "Line states" else text
            if first_ns < start or last_ns > end:
                label = "..."

            if decoder_row == "Transactions" and right - left < 0.2 * tail:
                # Too narrow for its text: the text follows it.
                axis.text(right + 0.004 * tail, base + 0.4, label, ha="left", va="center",
                          fontsize=6.5)
            else:
                axis.text((left + right) / 2, base + 0.4, label, ha="center", va="center",
                          fontsize=5.5 if decoder_row == "Line states" else 6.5)
        label_panel(axis, title, tail, rows)
    figure.suptitle("The start of a run through the sigrok decoder: the port lines as the "
                    "registers show them, and the decoder's rows beneath", fontsize=9)
    figure.tight_layout()
    figure.savefig(output, format="svg", metadata={"Date": None})


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: decoded_diagram.py RUN.vcd OUTPUT.svg")
    draw(sys.argv[1], sys.argv[2])

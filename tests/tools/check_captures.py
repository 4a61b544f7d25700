#!/usr/bin/env python3
"""Runs orvanwl-sim on scenarios with a capture and decodes each capture with
tshark: no frame may be malformed, and the Duration field (wlan.duration) of
every frame must be right for its type.

    check_captures.py PROGRAM WORKDIR SCENARIO...

The capture's timestamps are the frames' last bits, so the time an exchange
still takes after a frame can be read off the capture:
  ACK, group frames, beacons    0
  data and management frames    SIFS + ACK (258 us at 2 Mbit/s, 314 at 1), to an individual
                                address; the ACK, when one follows, ends that long after it
  RTS                           up to the end of the ACK that closes its exchange
  CTS                           likewise, from the CTS's end

Exits 77 (skipped) when tshark is not installed (Debian: tshark)."""
import os
import shutil
import subprocess
import sys

if shutil.which("tshark") is None:
    print("skipped: tshark is not installed (apt-get install tshark)")
    sys.exit(77)

program, workdir, *scenarios = sys.argv[1:]
os.makedirs(workdir, exist_ok=True)
ACK, RTS, CTS, BEACON = 0x1D, 0x1B, 0x1C, 0x08
SIFS_ACK = {2: 10 + 248, 1: 10 + 304}  # by the ACK's rate in Mbit/s

failures = 0


def fail(name, message):
    global failures
    failures += 1
    print(f"{name}: {message}")


for scenario in scenarios:
    name = os.path.splitext(os.path.basename(scenario))[0]
    capture = os.path.join(workdir, name + ".pcap")
    run = subprocess.run([program, "--quiet", "--scenario", scenario, "--pcap", capture],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode not in (0, 1):
        fail(name, f"exit {run.returncode}: {run.stderr}")
        continue
    # Damaged frames (collisions, frames cut off) carry a bad FCS and say so in radiotap;
    # they are decoded like the others, but only whole frames have a duration to check.
    fields = ["frame.time_epoch", "wlan.fc.type_subtype", "wlan.duration", "wlan.ra", "wlan.ta",
              "radiotap.flags.badfcs", "_ws.malformed"]
    decode = subprocess.run(["tshark", "-n", "-r", capture,
                             "-T", "fields", "-E", "separator=|"] +
                            [a for f in fields for a in ("-e", f)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if decode.returncode != 0:
        fail(name, f"tshark failed: {decode.stderr}")
        continue
    frames = []
    for line in decode.stdout.splitlines():
        time, subtype, duration, ra, ta, fcs, malformed = (line.split("|") + [""] * 7)[:7]
        frames.append({"end": round(float(time) * 1e6), "subtype": int(subtype, 0),
                       "duration": int(duration) if duration else None, "ra": ra, "ta": ta,
                       "group": ra != "" and int(ra.split(":")[0], 16) & 1 == 1,
                       "good": fcs in ("0", "False"), "malformed": malformed != ""})
    if not frames:
        fail(name, "the capture is empty")
        continue
    checked = 0
    for i, f in enumerate(frames):
        if f["malformed"]:
            fail(name, f"frame {i + 1} is malformed")
        if not f["good"] or f["duration"] is None:
            continue
        subtype, duration = f["subtype"], f["duration"]
        # What follows within the exchange: the frames of the next 10 ms.
        following = [g for g in frames[i + 1:i + 12] if g["end"] - f["end"] < 10_000]

        def end_of(subtype_wanted, ra, after=0):
            for k, g in enumerate(following[after:], after):
                if g["subtype"] == subtype_wanted and g["ra"] == ra and g["good"]:
                    return k, g["end"] - f["end"]
            return None, None

        if subtype == ACK or subtype == BEACON or (f["group"] and subtype >> 4 != 1):
            want = {0}
        elif subtype == RTS:
            # Up to the end of the ACK to the RTS's sender, after its CTS, when it came.
            k, _ = end_of(CTS, f["ta"])
            _, ack = end_of(ACK, f["ta"], k + 1) if k is not None else (None, None)
            if ack is None:
                continue
            want = {ack}
        elif subtype == CTS:
            _, ack = end_of(ACK, f["ra"])
            if ack is None:
                continue
            want = {ack}
        elif subtype >> 4 in (0, 2):  # management, data
            nxt = following[0] if following else None
            if nxt and nxt["subtype"] == ACK and nxt["good"] and nxt["ra"] == f["ta"]:
                want = {nxt["end"] - f["end"]}
            else:
                want = set(SIFS_ACK.values())
        else:
            continue
        checked += 1
        if duration not in want:
            fail(name, f"frame {i + 1} (subtype 0x{subtype:02x}): duration {duration}, "
                       f"expected {sorted(want)}")
    print(f"{name}: {len(frames)} frames, {checked} durations checked")

sys.exit(1 if failures else 0)

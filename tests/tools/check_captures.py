#!/usr/bin/env python3
"""Runs orvanwl-sim on scenarios with a capture and decodes each capture with
tshark: no frame may be malformed, and every frame must keep the 802.11 rules
the air follows (DSSS, long preamble: the radiotap TSFT is a frame's start
+ 192 us, the capture's timestamp its last bit).

    check_captures.py PROGRAM WORKDIR SCENARIO...

Duration (wlan.duration), the time an exchange still takes after a frame:
  ACK, group frames, beacons    0
  data and management frames    SIFS + ACK (258 us at 2 Mbit/s, 314 at 1), to an individual
                                address; the ACK, when one follows, ends that long after it
  RTS                           up to the end of the ACK that closes its exchange
  CTS                           likewise, from the CTS's end
Channel access, frames that do not overlap the one before them on their channel:
  beacons                       by the DCF: DIFS (50 us) at least after the frame before
  a retransmission              of a frame (or an RTS) nothing answered: on the slot grid after
                                the ACK timeout, 230 + 20k us after it (222 us, then the slots
                                that follow DIFS); some at 230 exactly
  EIFS                          a station that could not receive a frame (a directed data or
                                management frame it did not acknowledge, or an ACK or CTS its
                                sender answered with a retransmission) sends nothing for EIFS
                                (364 us) after it
Sequence numbers, per transmitter: a new MPDU takes the next number (or 0, when its card
restarted); one with the Retry bit repeats the number of one of the transmitter's last two.
An access point's beacons carry its timer as their Timestamp's first bit goes on the air: the
Timestamp less the TSFT is the same for all of them (until the timer starts again).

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
PREAMBLE, DIFS, SLOT, EIFS = 192, 50, 20, 364
RETRY_GAP = 230  # the first slot boundary after the ACK timeout (222 us): DIFS + 9 slots

failures = 0
retry_gaps = []  # every example's


def fail(name, message):
    global failures
    failures += 1
    print(f"{name}: {message}")


def flag(value):
    return value in ("1", "True")


def check_durations(name, frames):
    checked = 0
    for i, f in enumerate(frames):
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
            fail(name, f"frame {f['number']} (subtype 0x{subtype:02x}): duration {duration}, "
                       f"expected {sorted(want)}")
    return checked


def numbered(f):
    return f["ta"] != "" and f["seq"] is not None and f["subtype"] >> 4 in (0, 2)


def check_sequences(name, frames):
    last = {}  # transmitter: its last two new numbers
    for f in frames:
        if not numbered(f):
            continue
        seen = last.get(f["ta"])
        if f["retry"]:
            if seen is None or f["seq"] not in seen:
                fail(name, f"frame {f['number']} from {f['ta']}: Retry on number {f['seq']}, "
                           f"which it has not sent (its last: {seen})")
            continue
        if seen is not None and f["seq"] not in ((seen[-1] + 1) % 4096, 0):
            fail(name, f"frame {f['number']} from {f['ta']}: number {f['seq']} after {seen[-1]}")
        last[f["ta"]] = ((seen or [])[-1:] + [f["seq"]])


def check_timestamps(name, frames):
    offsets = {}  # access point: (its last Timestamp, Timestamp less TSFT)
    for f in frames:
        if f["subtype"] != BEACON or not f["ess"] or f["timestamp"] is None or not f["good"]:
            continue
        offset = f["timestamp"] - f["mactime"]
        before = offsets.get(f["ta"])
        if before is not None and f["timestamp"] > before[0] and offset != before[1]:
            fail(name, f"frame {f['number']}: beacon Timestamp {f['timestamp']} is "
                       f"{offset - before[1]:+d} us off its access point's timer")
        offsets[f["ta"]] = (f["timestamp"], offset)


def check_access(name, frames):
    """The timing rules, frame by frame on each channel."""
    by_channel = {}
    for f in frames:
        by_channel.setdefault(f["channel"], []).append(f)
    for channel in by_channel.values():
        channel.sort(key=lambda f: f["start"])
        for i, f in enumerate(channel):
            before = channel[i - 1] if i > 0 else None
            after = channel[i + 1] if i + 1 < len(channel) else None
            apart = before is not None and f["start"] >= before["end"]
            if f["subtype"] == BEACON and apart and f["start"] - before["end"] < DIFS:
                fail(name, f"frame {f['number']}: beacon {f['start'] - before['end']} us after "
                           f"the frame before it (DIFS is {DIFS})")
            if after is None or after["start"] < f["end"] or not f["good"]:
                continue
            gap = after["start"] - f["end"]
            directed = f["subtype"] >> 4 in (0, 2) and not f["group"] and f["ra"] != ""
            same = numbered(f) and numbered(after) and after["ta"] == f["ta"] \
                and after["seq"] == f["seq"] and after["retry"]
            again = (directed and same) or \
                (f["subtype"] == RTS and after["subtype"] == RTS and after["ta"] == f["ta"])
            if again:
                # Nothing answered: the ACK (or CTS) timeout, then the slot grid.
                retry_gaps.append(gap)
                if gap < RETRY_GAP or (gap - RETRY_GAP) % SLOT != 0:
                    fail(name, f"frame {after['number']}: retransmission {gap} us after the "
                               f"unanswered frame {f['number']} (230 + 20k expected)")
            overlapped = any(g["ta"] == f["ra"] and g["start"] < f["end"] and g["end"] > f["start"]
                             for g in channel[max(0, i - 3):i + 3] if g is not f)
            if directed and not overlapped and after["ta"] == f["ra"] and gap < EIFS:
                fail(name, f"frame {after['number']}: {f['ra']} sent {gap} us after frame "
                           f"{f['number']} it did not receive (EIFS is {EIFS})")
            if f["subtype"] in (ACK, CTS) and before is not None and before["ta"] == f["ra"]:
                # The answer came, and its addressee tried again: it did not receive it.
                lost = (numbered(before) and numbered(after) and after["ta"] == before["ta"]
                        and after["seq"] == before["seq"] and after["retry"]) or \
                    (before["subtype"] == RTS and after["subtype"] == RTS
                     and after["ta"] == before["ta"])
                if lost and gap < EIFS:
                    fail(name, f"frame {after['number']}: sent {gap} us after the answer "
                               f"{f['number']} it did not receive (EIFS is {EIFS})")


def number(text):
    return int(text, 0) if text else None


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
              "radiotap.flags.badfcs", "_ws.malformed", "radiotap.mactime",
              "radiotap.channel.freq", "wlan.seq", "wlan.fc.retry", "wlan.fixed.timestamp",
              "wlan.fixed.capabilities.ess"]
    decode = subprocess.run(["tshark", "-n", "-r", capture,
                             "-T", "fields", "-E", "separator=|"] +
                            [a for f in fields for a in ("-e", f)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if decode.returncode != 0:
        fail(name, f"tshark failed: {decode.stderr}")
        continue
    frames = []
    for n, line in enumerate(decode.stdout.splitlines(), 1):
        (time, subtype, duration, ra, ta, fcs, malformed, mactime, freq, seq, retry, timestamp,
         ess) = (line.split("|") + [""] * 13)[:13]
        frames.append({"number": n, "end": round(float(time) * 1e6),
                       "start": int(mactime) - PREAMBLE, "mactime": int(mactime),
                       "channel": freq, "subtype": int(subtype, 0),
                       "duration": int(duration) if duration else None, "ra": ra, "ta": ta,
                       "group": ra != "" and int(ra.split(":")[0], 16) & 1 == 1,
                       "good": fcs in ("0", "False"), "malformed": malformed != "",
                       "seq": number(seq), "retry": flag(retry), "timestamp": number(timestamp),
                       "ess": flag(ess)})
    if not frames:
        fail(name, "the capture is empty")
        continue
    for f in frames:
        if f["malformed"]:
            fail(name, f"frame {f['number']} is malformed")
    checked = check_durations(name, frames)
    check_sequences(name, frames)
    check_timestamps(name, frames)
    check_access(name, frames)
    print(f"{name}: {len(frames)} frames, {checked} durations checked")

# The ACK timeout itself: some retransmission drew no slot at all.
if len(retry_gaps) >= 20 and min(retry_gaps) != RETRY_GAP:
    fail("all", f"the earliest of {len(retry_gaps)} retransmissions came {min(retry_gaps)} us "
                f"after its frame, not {RETRY_GAP}")
print(f"{len(retry_gaps)} retransmissions after an unanswered frame checked")

sys.exit(1 if failures else 0)

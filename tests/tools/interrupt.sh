#!/bin/sh
# Interrupts a run of orvanwl-sim with a signal and checks what it leaves:
# the exit status 128 + the signal, a capture that ends on a whole packet,
# the partial summary with its expectations not reached, and the JSON.
#   interrupt.sh PROGRAM SIGNAL STATUS WORKDIR [DURATION]
# The signal is sent once the capture's file header has arrived: the program
# writes it when the run starts, after it has begun to catch signals, so the
# signal meets the run and not the start-up. --realtime keeps the run going
# far longer than that takes.
set -u
program=$1 signal=$2 status=$3 dir=$4 duration=${5:-60s}
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
mkfifo stream
"$program" --realtime --duration "$duration" --pcap - --json summary.json >stream 2>words.txt &
pid=$!
{ dd bs=24 count=1 of=head.pcap 2>/dev/null; kill -"$signal" "$pid"; cat >rest.pcap; } <stream
wait "$pid"
code=$?
fail() { echo "$*"; cat words.txt; exit 1; }
[ "$code" -eq "$status" ] || fail "exit status $code, expected $status"
cat head.pcap rest.pcap >run.pcap
tshark -r run.pcap >/dev/null 2>tshark.txt || fail "the capture does not read: $(cat tshark.txt)"
grep -q "the run was interrupted at .* (SIG$signal)" words.txt || fail "no word of the interruption"
grep -q "not reached  sta1 connected to ap by 2.000000 s" words.txt || fail "no expectation not reached"
grep -q "result: interrupted" words.txt || fail "no result line"
grep -q "\"interrupted\": \"SIG$signal\"" summary.json || fail "the JSON summary does not say so"
echo "interrupted by SIG$signal: exit $code, capture whole, summary written"

#!/bin/bash
# The bash completion of wlacfg and orvanwl-sim: what it offers at each place
# of a command line, and that every OID name it offers is one wlacfg takes.
#   completion_test.sh SOURCE_DIR WLACFG
set -u
src=$1 wlacfg=$2
source "$src/tools/completion/wlacfg.bash" || exit 1
source "$src/tools/completion/orvanwl-sim.bash" || exit 1
failed=0

# complete FUNCTION WORD... : the words offered for the last word.
complete_words() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$function"
  echo "${COMPREPLY[*]}"
}

expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "FAIL: ${*:2} -> '$got', expected '$want'"
    failed=1
  fi
}

export ORVANWL_CONTROL=/nonexistent/ctl.sock
expect "list" _wlacfg "$wlacfg" l
expect "show scan site-report set stats set-oid" _wlacfg "$wlacfg" sta1 s
expect "--no-restart" _wlacfg "$wlacfg" sta1 scan --time 5 --n
expect "--time" _wlacfg "$wlacfg" sta1 scan --t
expect "--ssid" _wlacfg "$wlacfg" --json sta1 set --ss
expect "OID_WLA_SCAN OID_WLA_SITE_REPORT OID_WLA_SSID OID_WLA_SET_CONFIGURATION" _wlacfg "$wlacfg" sta1 query OID_WLA_S
expect "--value" _wlacfg "$wlacfg" --socket /x sta1 set-oid OID_GEN_XMIT_OK --v
expect "--socket" _wlacfg "$wlacfg" --so
# The networks where live runs make their sockets.
runtime=$(mktemp -d)
mkdir "$runtime/orvanwl"
touch "$runtime/orvanwl/live-relay-7.sock" "$runtime/orvanwl/live-ibss-9.sock" "$runtime/orvanwl/notes"
XDG_RUNTIME_DIR=$runtime expect "live-ibss-9 live-relay-7" _wlacfg "$wlacfg" --network ""
XDG_RUNTIME_DIR=$runtime expect "live-relay-7" _wlacfg "$wlacfg" --json --network live-r
rm -r "$runtime"
expect "" _wlacfg "$wlacfg" sta1 set --channel ""
expect "--scenario" _orvanwl_sim orvanwl-sim --sc
expect "forever" _orvanwl_sim orvanwl-sim --realtime --duration f
expect "--control" _orvanwl_sim orvanwl-sim --con
expect "--report" _orvanwl_sim orvanwl-sim --rep
expect "10ms 100ms" _orvanwl_sim orvanwl-sim --interval 10

# Every OID name the completion offers is one wlacfg knows: with no network
# there, a known name gets as far as the socket (exit 3), an unknown one is
# bad usage (exit 2).
for oid in $_wlacfg_oids; do
  "$wlacfg" --socket /nonexistent/ctl.sock sta1 query "$oid" >/dev/null 2>&1
  code=$?
  if [[ $code -ne 3 ]]; then
    echo "FAIL: wlacfg does not take the OID name $oid (exit $code)"
    failed=1
  fi
done
"$wlacfg" --socket /nonexistent/ctl.sock sta1 query OID_NOT_ONE >/dev/null 2>&1
[[ $? -eq 2 ]] || { echo "FAIL: an unknown OID name is not refused"; failed=1; }
[[ $failed -eq 0 ]] && echo "completion: all offers as expected"
exit $failed

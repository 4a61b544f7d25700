# Shared by the README's commands: package installation and small helpers.

# Installs with apt whichever of the named Debian packages are missing.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing missing packages: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: packages ${missing[*]} are missing and installing them needs root;" >&2
    echo "       run: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # 32-bit libraries for the i386 preset come from Debian's i386 architecture.
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Every package the build, the tests and the tools need.
ORVANWL_PACKAGES=(cmake ninja-build g++ g++-multilib clang clang-format libclang-rt-14-dev
                  googletest libpcap-dev libcli11-dev nlohmann-json3-dev tshark
                  libboost-context-dev libboost-context-dev:i386 zlib1g-dev zlib1g-dev:i386
                  libbenchmark-dev libjemalloc-dev python3-jsonschema iproute2 iputils-ping
                  iperf3 zip graphviz libjs-chart.js chromium chromium-driver
                  python3-selenium python3-distributed python3-scipy)

# The programs scripts/run builds and `cmake --install` installs, each in
# build/default/tools/<folder>/ (the runner's two builds in orvanwl-sim/).
ORVANWL_PROGRAMS=(orvanwl-sim orvanwl-sim-reslist wlacfg mkfirmware scenario-schema)
# The sweep tool is Python and builds nothing: configuring writes its launcher,
# build/default/tools/orvanwl-sweep/orvanwl-sweep, which runs the sources with
# this build's runner.

# Optional: ns-3 for scripts/bench --peer ns3 (bench/ns3), skipped without
# libns3-dev; Debian's ns-3 links against the other two without needing them.
ORVANWL_PEER_PACKAGES=(libns3-dev libgsl-dev libsqlite3-dev)

# The libFuzzer programs of the fuzz preset (scripts/fuzz, fuzz/build.sh).
ORVANWL_FUZZ_TARGETS=(card_events_fuzz caller_requests_fuzz initialize_fuzz initialize_reslist_fuzz
                      scenario_text_fuzz)

# Parallel jobs: ORVANWL_JOBS, or one per core.
jobs() { echo "${ORVANWL_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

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
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Every package the build, the tests and the tools need.
ORVANWL_PACKAGES=(cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev
                  googletest libpcap-dev libcli11-dev nlohmann-json3-dev tshark
                  python3-jsonschema)

jobs() { nproc 2>/dev/null || echo 2; }

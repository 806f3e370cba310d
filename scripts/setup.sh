#!/usr/bin/env bash
# Installs what the build needs and is not there yet; never reinstalls.
# Sourced by run.sh and test.sh.
set -euo pipefail

VARKOLIN_APT_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev libboost-dev libcpp-httplib-dev libsystemd-dev
  chromium
  fonts-noto-color-emoji fonttools curl
  clang-14 libclang-rt-14-dev
  faketime
)

# Node.js may come from another packaging whose nodejs carries npm itself and
# conflicts with Debian's npm, so the commands are looked for, not the packages.
varkolin_missing_node() {
  command -v node >/dev/null 2>&1 || echo nodejs
  command -v npm >/dev/null 2>&1 || echo npm
}

varkolin_missing_packages() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg -s "$pkg" 2>/dev/null | grep -q '^Status: install ok installed'; then
      echo "$pkg"
    fi
  done
}

varkolin_setup() {
  local missing
  mapfile -t missing < <(varkolin_missing_packages "${VARKOLIN_APT_PACKAGES[@]}" "$@"; varkolin_missing_node)
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [[ -f package-lock.json ]]; then
    if [[ ! -d node_modules ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; then
      npm ci --no-audit --no-fund
    fi
  fi
}

# The cores this process may use: nproc follows the CPU affinity (taskset,
# docker --cpuset-cpus) but not a CPU quota (docker --cpus), which the cgroup
# holds; builds and test shards sized past either only queue up and starve.
varkolin_cores() {
  local cores quota period
  cores=$(nproc)
  if [[ -r /sys/fs/cgroup/cpu.max ]]; then
    read -r quota period </sys/fs/cgroup/cpu.max
  elif [[ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us && -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]]; then
    quota=$(</sys/fs/cgroup/cpu/cpu.cfs_quota_us)
    period=$(</sys/fs/cgroup/cpu/cpu.cfs_period_us)
  fi
  if [[ "${quota:-max}" =~ ^[0-9]+$ ]] && ((quota > 0 && period > 0)); then
    local allowed=$(((quota + period - 1) / period))
    ((allowed < cores)) && cores=$allowed
  fi
  echo "$cores"
}

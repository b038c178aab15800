#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and builds: installs the system packages the build
# needs (only the missing ones), configures and builds into BUILD_DIR (default: build).
# Extra arguments go to cmake's configure step (e.g. -DKRL_SANITIZE=ON); EXTRA_PACKAGES names
# further packages to install.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-"$root/build"}
# FLTK and the fonts draw the desktop program's windows (Liberation for Arial and Times New Roman,
# AR PL UMing for Traditional Chinese); zlib gives the CRC-32 of what printers print; CUPS runs
# krlbay as its backend; Boost.Context gives the simulated threads their own stacks.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libboost-context-dev
          libfltk1.3-dev fonts-liberation fonts-arphic-uming cups ${EXTRA_PACKAGES:-})

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake -G Ninja -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

# krlbay as the CUPS backend "krlbay": a copy owned by root with mode 0755, which cupsd runs as its
# user lp (a backend that needs no root should not have it), and the machine that queues without
# machine= in their device URI print on, a folder of lp's.  The copy is of this build: run this
# script again after rebuilding to update it.
backend_dir=/usr/lib/cups/backend
if [ -d "$backend_dir" ] && id lp >/dev/null 2>&1; then
  "${sudo_cmd[@]}" install -s -o root -g root -m 0755 "$build_dir/app/krlbay" "$backend_dir/krlbay"
  "${sudo_cmd[@]}" install -d -o root -g root -m 0755 /var/lib/krlbay
  "${sudo_cmd[@]}" install -d -o lp -g lp -m 0755 /var/lib/krlbay/default
  echo "setup: installed the CUPS backend $backend_dir/krlbay (device URI krlbay:/KRLLPT1?machine=DIR)"
fi

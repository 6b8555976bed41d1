#!/usr/bin/env bash
# Installs everything vyr-dashboard needs to build, run and test on Debian 12:
# Debian packages (apt-get update first, only when something is missing) and
# the pinned npm packages of web/package-lock.json. Safe to run again; fast
# when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake make pkg-config nodejs npm
  libboost-dev libcurl4-openssl-dev libre2-dev nlohmann-json3-dev
  libtomlplusplus-dev libmstch-dev libssl-dev libargon2-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium wrk argon2 curl ca-certificates fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm may come from outside Debian's packages; accept what works.
if command -v node >/dev/null && command -v npm >/dev/null; then
  kept=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || kept+=("$p"); done
  missing=("${kept[@]+"${kept[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp=web/node_modules/.vyr-lock-stamp
if [[ ! -f $stamp ]] || ! cmp -s web/package-lock.json "$stamp"; then
  (cd web && npm ci --no-audit --no-fund)
  cp web/package-lock.json "$stamp"
fi

#!/usr/bin/env bash
# Installs what is missing, builds KELVORAN and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# A Node.js that setup brought in for an older system one.
if [[ -x .tools/node/bin/node ]]; then export PATH="$root/.tools/node/bin:$PATH"; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
exec build/src/shell/kelvoran

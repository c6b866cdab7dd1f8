#!/usr/bin/env bash
# Installs the comparison's outside library (npm "talib") into node_modules/
# here. Its package ships prebuilt objects for another platform, so they are
# removed and its C library and addon are built here, with the machine's Node
# headers (no download).
set -euo pipefail
cd "$(dirname "$0")"
npm install --no-audit --no-fund --ignore-scripts
cd node_modules/talib
find src/lib -name '*.o' -delete
find src/lib -name '*.a' -delete
rm -rf build
node ./src/lib/build.js
gyp="$(dirname "$(readlink -f "$(command -v npm)")")/../node_modules/node-gyp/bin/node-gyp.js"
node "$gyp" configure --nodedir=/usr
node "$gyp" build -j 2 --nodedir=/usr

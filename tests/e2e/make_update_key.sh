#!/usr/bin/env bash
# Makes the update test's key pair with minisign and the header that carries
# its public key into the test build of tiffelo.
#
#   make_update_key.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
command -v minisign >/dev/null || { echo "minisign is not installed (scripts/setup installs it)" >&2; exit 1; }
minisign -G -f -W -p "$dir/update.pub" -s "$dir/update.key" </dev/null >/dev/null
pubkey=$(base64 -w0 "$dir/update.pub")
cat > "$dir/test_update_key.hpp.tmp" <<HEADER
#pragma once
#include <string_view>
namespace tiffelo {
inline constexpr std::string_view test_update_pubkey = "$pubkey";
}
HEADER
mv "$dir/test_update_key.hpp.tmp" "$dir/test_update_key.hpp"

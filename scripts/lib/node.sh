# Node.js for the project's scripts (sourced, not run).
#
# The page tests, the end-to-end tests, ESLint and the page packer need the Node.js that
# package.json's "engines" names. Debian 12's own nodejs is older, so where the system's
# Node is missing or too old, bootstrap brings a pinned Node from the npm registry
# (the node-linux-<arch> package carries the official binary) into .cache/node, and every
# script that sources this file finds it first on PATH. Debian's npm still does the
# fetching and `npm ci`; it runs on whichever node comes first.

quillmere_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
quillmere_node_dir="$quillmere_root/.cache/node"
quillmere_node_pinned=20.20.2
# sha512 of the registry's tarballs, so a changed upload is refused rather than run.
declare -A quillmere_node_sha512=(
  [x64]=3de1d033cc007661ed640d66068732819c6ce4b8945adb097b3413901774898f7cecaa46ac3d4edad544c9dbcc662b9771e45a9f1b7bae34e70c407038fba3a1
  [arm64]=2c25c99cd4c58b21ae601c36819488e4e04531b92300fb7cb2a0ff34aad6a04d90983812b9b4ea16783a19a349f4427c1e9c413067165a96db72ce15a3e0a71a
)

case ":$PATH:" in
  *":$quillmere_node_dir/bin:"*) ;;
  *) [ -x "$quillmere_node_dir/bin/node" ] && PATH="$quillmere_node_dir/bin:$PATH" && export PATH ;;
esac

# The lowest Node version package.json accepts (its "engines" entry, ">=X.Y[.Z]").
node_required() {
  sed -n 's/^ *"node": *">= *\([0-9.]*\)".*/\1/p' "$quillmere_root/package.json"
}

# What bootstrap does about Node, from `node --version`'s output ("" when there is no node):
#   debian  no node at all: install Debian's nodejs and npm first, then decide again
#   pinned  a node older than required (or unreadable): fetch the pinned one
#   system  the system's node is new enough
node_plan() {
  local found=${1#v} required=$2
  if [ -z "$1" ]; then
    echo debian
  elif [[ $found =~ ^[0-9]+(\.[0-9]+)*$ ]] &&
    [ "$(printf '%s\n%s\n' "$required" "$found" | sort -V | head -n1)" = "$required" ]; then
    echo system
  else
    echo pinned
  fi
}

# The npm package name's architecture part for this machine (node-linux-<arch>).
node_arch() {
  case "$(uname -m)" in
    x86_64) echo x64 ;;
    aarch64) echo arm64 ;;
    *) return 1 ;;
  esac
}

# Fetches the pinned Node into .cache/node through npm, checking the tarball's sha512.
node_fetch_pinned() {
  echo "bootstrap: the system's Node.js is older than $(node_required); fetching Node.js $quillmere_node_pinned from the npm registry" >&2
  node_fetch "$quillmere_node_pinned" quillmere_node_sha512 "$quillmere_node_dir" || return
  PATH="$quillmere_node_dir/bin:$PATH"
  export PATH
}

# Fetches Node.js `version` into `dir` (replacing what is there) through npm. `sums`
# names an associative array of the tarballs' sha512 by architecture; a tarball
# that does not match is refused rather than run.
node_fetch() {
  local version=$1 dir=$3 arch
  local -n sums=$2
  if ! arch=$(node_arch) || [ -z "${sums[$arch]:-}" ]; then
    echo "${0##*/}: no pinned Node.js $version for $(uname -m); install Node.js $version or newer" >&2
    return 1
  fi
  local tmp status=0
  tmp=$(mktemp -d)
  node_unpack "node-linux-$arch" "$version" "${sums[$arch]}" "$tmp" "$dir" || status=$?
  rm -rf "$tmp"
  return "$status"
}

node_unpack() {
  local package=$1 version=$2 sha512=$3 tmp=$4 dir=$5
  (cd "$tmp" && npm pack --loglevel=error "$package@$version" >/dev/null) || {
    echo "${0##*/}: npm could not fetch $package@$version" >&2
    return 1
  }
  local tarball="$tmp/$package-$version.tgz"
  if ! echo "$sha512  $tarball" | sha512sum --check --status; then
    echo "${0##*/}: $package@$version does not match its pinned sha512; not using it" >&2
    return 1
  fi
  mkdir -p "$tmp/unpacked"
  tar -xzf "$tarball" -C "$tmp/unpacked" --strip-components=1
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  mv "$tmp/unpacked" "$dir"
}

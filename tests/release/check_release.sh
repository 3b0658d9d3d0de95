#!/bin/sh
# Runs scripts/release.sh as a newcomer would, on copies of the sources in two folders,
# and fails unless both packages are the same bytes, hold what they should
# (check_package.py) and carry the very firstline.exe under test. Then has the release
# sign with a throwaway certificate made here, and fails unless the signature verifies
# against that certificate's authority and no other, and unless a wrong password stops
# the release.
# Usage: check_release.sh <source dir> <firstline.exe under test> <version> <scratch dir>
set -eu
source_dir=$1
reference=$2
version=$3
scratch=$(realpath -m "$4")
# The copies are no git checkouts, so the archive's time comes from here.
epoch=1767225600  # 2026-01-01 00:00 UTC
checker=$(cd "$(dirname "$0")" && pwd)/check_package.py
fail() { echo "check_release: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"

# copy <folder>: the sources only, as a clean checkout of the commit holds them.
copy() {
  mkdir -p "$1"
  (cd "$source_dir" && tar --exclude=./build --exclude=./.git --exclude=./dist -cf - .) |
    (cd "$1" && tar -xf -)
}

# release <tree> [NAME=value...]: runs the release in <tree> with those settings and no
# others of ours; its output goes to <tree>.log.
release() {
  tree=$1
  shift
  env -u FIRSTLINE_SIGNING_PKCS12 -u FIRSTLINE_SIGNING_PASSWORD SOURCE_DATE_EPOCH=$epoch "$@" \
    sh "$tree/scripts/release.sh" >"$tree.log" 2>&1
}

# package <tree>: the package that the release in <tree> reported.
package() { sed -n 's/^package=//p' "$1.log"; }

for tree in "$scratch/a/src" "$scratch/b/a longer folder/src"; do
  copy "$tree"
  release "$tree" || { cat "$tree.log" >&2; fail "the release failed in $tree"; }
done
first=$(package "$scratch/a/src")
second=$(package "$scratch/b/a longer folder/src")
[ "$(basename "$first")" = "firstline-$version-win32.zip" ] || fail "package named $first"
cmp "$first" "$second" || fail "two releases of the same sources differ"
/usr/bin/python3 "$checker" "$first" "$version" "$epoch" unsigned
cmp "$first.firstline.exe" "$reference" || fail "the package's firstline.exe is not $reference"
echo "check_release: built twice, the same bytes: $(sha256sum "$first" | cut -d' ' -f1)"

# A throwaway authority and a code-signing certificate it issues; and an authority that
# issued nothing here.
keys=$scratch/keys
mkdir -p "$keys"
password=throwaway-$$
authority() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=firstline test $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null
}
authority authority
authority stranger
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$keys/signer.ext"
openssl req -newkey rsa:2048 -nodes -subj "/CN=firstline test signer" \
  -keyout "$keys/signer.key" -out "$keys/signer.csr" 2>/dev/null
openssl x509 -req -days 2 -in "$keys/signer.csr" -CA "$keys/authority.pem" \
  -CAkey "$keys/authority.key" -CAcreateserial -extfile "$keys/signer.ext" \
  -out "$keys/signer.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$keys/signer.key" -in "$keys/signer.pem" \
  -certfile "$keys/authority.pem" -passout "pass:$password" -out "$keys/signer.p12"

tree=$scratch/c/src
copy "$tree"
if release "$tree" FIRSTLINE_SIGNING_PKCS12="$keys/signer.p12" FIRSTLINE_SIGNING_PASSWORD=wrong ||
  ! grep -q '^release: signing failed' "$tree.log"; then
  cat "$tree.log" >&2
  fail "a wrong password did not stop the release at signing"
fi
release "$tree" FIRSTLINE_SIGNING_PKCS12="$keys/signer.p12" FIRSTLINE_SIGNING_PASSWORD="$password" ||
  { cat "$tree.log" >&2; fail "the signed release failed"; }
grep -qx 'signed=yes' "$tree.log" || fail "the release does not say signed=yes"
signed=$(package "$tree")
/usr/bin/python3 "$checker" "$signed" "$version" "$epoch" signed
program=$signed.firstline.exe
osslsigncode verify -CAfile "$keys/authority.pem" -in "$program" >"$scratch/verify.log" 2>&1 ||
  { cat "$scratch/verify.log" >&2; fail "the signature does not verify"; }
if osslsigncode verify -CAfile "$keys/stranger.pem" -in "$program" >/dev/null 2>&1; then
  fail "the signature verifies against an authority that did not issue its certificate"
fi
osslsigncode remove-signature -in "$program" -out "$scratch/unsigned.exe" >/dev/null
cmp "$scratch/unsigned.exe" "$reference" || fail "the signed program is not $reference once unsigned"
echo "check_release: signed with a throwaway certificate; the signature verifies"

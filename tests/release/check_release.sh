#!/bin/sh
# Runs scripts/release.sh as a newcomer would, on copies of the sources in two folders,
# and fails unless both runs give the same two packages, each holds what it should
# (check_package.py) and carries the very program under test: firstline.exe and
# firstline-check.exe. Then has the release sign with a throwaway certificate made here,
# and fails unless both signatures verify against that certificate's authority and no
# other, and unless a wrong password stops the release. Set-up has run before the tests,
# so the release here does not run it again.
# Usage: check_release.sh <source dir> <firstline.exe under test>
#                         <firstline-check.exe under test> <version> <scratch dir>
set -eu
source_dir=$1
reference=$2
checkReference=$3
version=$4
scratch=$(realpath -m "$5")
# The copies are no git checkouts, so the archives' time comes from here.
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
  env -u FIRSTLINE_SIGNING_PKCS12 -u FIRSTLINE_SIGNING_PASSWORD SOURCE_DATE_EPOCH=$epoch \
    FIRSTLINE_SETUP_DONE=1 "$@" sh "$tree/scripts/release.sh" >"$tree.log" 2>&1
}

# reported <tree> <key>: what the release in <tree> reported as <key>=.
reported() { sed -n "s/^$2=//p" "$1.log"; }

# checkPackages <tree> <signed|unsigned>: both packages of the release in <tree> hold
# what they should; each program is extracted beside its package.
checkPackages() {
  /usr/bin/python3 "$checker" "$(reported "$1" package)" "$version" "$epoch" "$2" \
    firstline.exe "" "firstline @VERSION@ for Windows" "$source_dir/LICENSE" \
    "$source_dir/README.md"
  /usr/bin/python3 "$checker" "$(reported "$1" check_package)" "$version" "$epoch" "$2" \
    firstline-check.exe -check "firstline-check.exe @VERSION@ runs the tests" \
    "$source_dir/LICENSE"
}

for tree in "$scratch/a/src" "$scratch/b/a longer folder/src"; do
  copy "$tree"
  release "$tree" || { cat "$tree.log" >&2; fail "the release failed in $tree"; }
done
first=$scratch/a/src second="$scratch/b/a longer folder/src"
[ "$(basename "$(reported "$first" package)")" = "firstline-$version-win32.zip" ] ||
  fail "package named $(reported "$first" package)"
[ "$(basename "$(reported "$first" check_package)")" = "firstline-$version-win32-check.zip" ] ||
  fail "check package named $(reported "$first" check_package)"
for key in package check_package; do
  cmp "$(reported "$first" $key)" "$(reported "$second" $key)" ||
    fail "two releases of the same sources differ ($key)"
done
checkPackages "$first" unsigned
cmp "$(reported "$first" package).firstline.exe" "$reference" ||
  fail "the package's firstline.exe is not $reference"
cmp "$(reported "$first" check_package).firstline-check.exe" "$checkReference" ||
  fail "the check package's firstline-check.exe is not $checkReference"
echo "check_release: built twice, the same bytes: $(sha256sum "$(reported "$first" package)" \
  "$(reported "$first" check_package)" | cut -d' ' -f1 | tr '\n' ' ')"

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

# Signed, in the first tree again: its build is up to date, so the release only signs and
# packs anew; the unsigned packages above are judged already.
tree=$first
if release "$tree" FIRSTLINE_SIGNING_PKCS12="$keys/signer.p12" FIRSTLINE_SIGNING_PASSWORD=wrong ||
  ! grep -q '^release: signing failed' "$tree.log"; then
  cat "$tree.log" >&2
  fail "a wrong password did not stop the release at signing"
fi
release "$tree" FIRSTLINE_SIGNING_PKCS12="$keys/signer.p12" FIRSTLINE_SIGNING_PASSWORD="$password" ||
  { cat "$tree.log" >&2; fail "the signed release failed"; }
grep -qx 'signed=yes' "$tree.log" || fail "the release does not say signed=yes"
checkPackages "$tree" signed
for pair in "package firstline.exe $reference" "check_package firstline-check.exe $checkReference"; do
  set -- $pair
  program=$(reported "$tree" "$1").$2
  osslsigncode verify -CAfile "$keys/authority.pem" -in "$program" >"$scratch/verify.log" 2>&1 ||
    { cat "$scratch/verify.log" >&2; fail "the signature of $2 does not verify"; }
  if osslsigncode verify -CAfile "$keys/stranger.pem" -in "$program" >/dev/null 2>&1; then
    fail "the signature of $2 verifies against an authority that did not issue its certificate"
  fi
  rm -f "$scratch/unsigned.exe"
  osslsigncode remove-signature -in "$program" -out "$scratch/unsigned.exe" >/dev/null
  cmp "$scratch/unsigned.exe" "$3" || fail "the signed $2 is not $3 once unsigned"
done
echo "check_release: both programs signed with a throwaway certificate; the signatures verify"

#!/usr/bin/env bash
# The release tool end to end: key pair, manifest of an installer, signed feed, verification.
set -euo pipefail
tool="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

pub="$("$tool" keygen release.pem)"
[ "${#pub}" -eq 44 ] || { echo "public key has ${#pub} characters"; exit 1; }
[ "$(stat -c %a release.pem)" = 600 ] || { echo "private key is not owner-only"; exit 1; }
[ "$("$tool" public-key release.pem)" = "$pub" ]
if "$tool" keygen release.pem 2>/dev/null; then echo "keygen overwrote a key"; exit 1; fi

# A key made by openssl works the same way.
if command -v openssl >/dev/null; then
  openssl genpkey -algorithm ed25519 -out openssl.pem 2>/dev/null
  [ "$("$tool" public-key openssl.pem | wc -c)" -eq 45 ]
fi

printf 'installer bytes\n' > corbellane-setup-1.1.0.run
printf 'Faster sync.\nFewer clicks.\n' > notes.txt
"$tool" manifest --version 1.1.0 --url https://updates.example/corbellane-setup-1.1.0.run \
  --installer corbellane-setup-1.1.0.run --notes-file notes.txt \
  --released 2024-05-01T09:30:00Z --min-version 1.0.0 > manifest.json
grep -q '"sha256": "'"$(sha256sum corbellane-setup-1.1.0.run | cut -c1-64)"'"' manifest.json
grep -q '"size": 16' manifest.json
grep -q '"notes": "Faster sync.\\nFewer clicks."' manifest.json

"$tool" sign manifest.json release.pem --out feed.txt
grep -q '^CORBELLANE-UPDATE-1\.[A-Za-z0-9_-]*\.[A-Za-z0-9_-]*$' feed.txt
"$tool" verify feed.txt "$pub" | cmp - <(cat manifest.json)

other="$("$tool" keygen other.pem)"
out="$("$tool" verify feed.txt "$other" 2>&1)" && { echo "verified with the wrong key"; exit 1; }
[ "$out" = "corbellane-release: the update feed was not signed by the vendor" ]

if "$tool" manifest --version 1.1 --url https://h/x --installer notes.txt 2>/dev/null; then
  echo "accepted a bad version"; exit 1
fi
if "$tool" 2>/dev/null; then echo "ran without a command"; exit 1; fi
echo "release tool: ok"

#!/usr/bin/env python3
"""No secret in clear on the desktop side: after signing in, syncing, queueing documents,
meeting a refused sign-in (401 answers stored as errors) and restarting, the access and refresh
tokens and the keyring passphrase appear in no file of the store folder, in no output line of
the harness and in no server log line; the keychain files hold only encrypted JWE content,
readable only by their owner. Exit status 1 on a finding."""
import argparse
import base64
import json
import os
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corbrel.world import Lab, PASSPHRASE  # noqa: E402


def variants(secret):
    raw = secret.encode()
    return {"raw": raw, "utf16": secret.encode("utf-16-le"), "base64": base64.b64encode(raw),
            "base64url": base64.urlsafe_b64encode(raw).rstrip(b"="), "hex": raw.hex().encode()}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.environ.get("BUILD_DIR", "build"))
    args = ap.parse_args()
    workdir = tempfile.mkdtemp(prefix="corb-secrets-")
    lab = Lab(os.path.abspath(args.build), workdir, seed=7, proxy=False, server_records=50)
    problems = []
    try:
        tokens = lab.api.login("owner@faultlab.example", "fault-lab-password-1")
        secrets = {"access token": tokens["access_token"], "refresh token": tokens["refresh_token"],
                   "keyring passphrase": PASSPHRASE}
        h = lab.start_harness("secrets", token=False)
        h.call("SetToken", "access_token", tokens["access_token"])
        h.call("SetToken", "refresh_token", tokens["refresh_token"])
        for _ in range(3):
            lab.local_change(h)
        lab.queue_document(h)
        h.call("SyncNow", timeout=120)
        # A sign-in the server no longer accepts: its 401 answers are kept as error texts.
        h.call("SetToken", "access_token", tokens["access_token"][:-4] + "AAAA")
        lab.local_change(h)
        lab.queue_document(h)
        h.call("SyncNow", timeout=120)
        status = h.call("GetSyncStatus")
        # The engine renews a refused access token with the refresh token, which the server
        # rotates: what must survive the restart is the refresh token stored last.
        stored = h.call("GetToken", "refresh_token")
        secrets["renewed refresh token"] = stored
        renewed_access = h.call("GetToken", "access_token")
        if renewed_access:
            secrets["renewed access token"] = renewed_access
        h.call("SetToken", "access_token", tokens["access_token"])
        h.close()
        h = lab.start_harness("secrets-again", token=False)
        if not stored or h.call("GetToken", "refresh_token") != stored:
            problems.append("the refresh token did not survive a restart")
        h.call("SyncNow", timeout=120)
        outputs = "\n".join(h.other_lines + h.stderr_lines)
        h.close()
        for earlier in lab.harnesses:
            outputs += "\n".join(earlier.other_lines + earlier.stderr_lines)
        outputs += json.dumps(status)

        # Files: the whole configuration folder (store, its journal, keychain) and the server's log.
        config = os.path.join(lab.home, ".config")
        files = []
        for root, _, names in os.walk(lab.home):
            files += [os.path.join(root, n) for n in names]
        files.append(lab.server.log_path)
        looked = 0
        for path in files:
            with open(path, "rb") as f:
                data = f.read()
            looked += len(data)
            for what, secret in secrets.items():
                for form, needle in variants(secret).items():
                    if needle in data:
                        problems.append(f"{what} ({form}) in {os.path.relpath(path, workdir)}")
        for what, secret in secrets.items():
            if secret in outputs:
                problems.append(f"{what} in the harness's output")

        # The keychain files: owner-only, and nothing but a JWE compact token inside.
        keyring = os.path.join(config, "corbellane-app", "keyring")
        mode = stat.S_IMODE(os.stat(keyring).st_mode)
        if mode != 0o700:
            problems.append(f"keyring folder mode {oct(mode)}")
        entries = sorted(os.listdir(keyring))
        if not {"access_token", "refresh_token"} <= set(entries):
            problems.append(f"keyring holds {entries}")
        for name in entries:
            path = os.path.join(keyring, name)
            mode = stat.S_IMODE(os.stat(path).st_mode)
            if mode != 0o600:
                problems.append(f"{name}: mode {oct(mode)}")
            text = open(path, "rb").read().strip()
            parts = text.split(b".")
            try:
                header = json.loads(base64.urlsafe_b64decode(parts[0] + b"=" * (-len(parts[0]) % 4)))
            except ValueError:
                header = {}
            if len(parts) != 5 or header.get("alg") != "PBES2-HS256+A128KW" or \
                    header.get("enc") != "A256GCM":
                problems.append(f"{name} is not an encrypted JWE token: {text[:60]!r}")
            elif len(parts[3]) < 20:
                problems.append(f"{name}: cipher text too short to hold a token")
        print(f"secrets: looked at {len(files)} files ({looked} bytes), "
              f"{len(outputs)} bytes of output, {len(entries)} keychain files")
    finally:
        lab.close()
    for p in problems:
        print(f"FAIL {p}")
    print("secrets: ok, no secret in clear" if not problems else "secrets: FAILED")
    if not problems:
        lab.cleanup()
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

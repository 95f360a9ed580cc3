#!/usr/bin/env bash
# Whole-program figures on loopback with wrk: requests per second and latency percentiles for a
# pull page of 1,000 records and for posting a document, on the demo company.
#   apps/server/bench/load.sh [build dir]     (needs wrk; every request goes to 127.0.0.1)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-${BUILD_DIR:-$here/../../../build}}"
server="$build/apps/server/corbellane-server"
command -v wrk >/dev/null || { echo "load.sh: wrk is not installed" >&2; exit 1; }
data="$(mktemp -d)"
port=$(( 20000 + RANDOM % 20000 ))
base="http://127.0.0.1:$port/api"
DEMO_PASSWORD=bench-password-1 "$server" --data-dir "$data" --listen "127.0.0.1:$port" --demo >"$data/server.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$data"' EXIT
for _ in $(seq 1 600); do curl -fsS "$base/health" >/dev/null 2>&1 && break; sleep 0.1; done

token=$(curl -fsS -X POST "$base/v1/auth/login" -H 'Content-Type: application/json' \
  -d '{"email":"owner@demo.corbellane.test","password":"bench-password-1"}' |
  python3 -c 'import sys, json; print(json.load(sys.stdin)["data"]["tokens"]["access_token"])')

cat >"$data/report.lua" <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("p95 latency: %.2f ms\n", latency:percentile(95) / 1000))
end
LUA

echo "== pull: GET /sync/pull?model=journal_lines (1,000 records an answer)"
count=$(curl -fsS -H "Authorization: Bearer $token" "$base/sync/pull?model=journal_lines" |
  python3 -c 'import sys, json; print(json.load(sys.stdin)["count"])')
echo "records in one answer: $count"
wrk -t2 -c8 -d10s --latency -s "$data/report.lua" -H "Authorization: Bearer $token" \
  "$base/sync/pull?model=journal_lines"

# Documents: first drafts are saved for 6 seconds (POST /v1/invoices), then those drafts are
# posted one request each (POST /v1/invoices/{id}/post) for 4 seconds.
customer=$(curl -fsS -H "Authorization: Bearer $token" "$base/sync/pull?model=contacts" |
  python3 -c 'import sys, json; print(next(r["id"] for r in json.load(sys.stdin)["data"] if r.get("kind") == "customer"))')
cat >"$data/draft.lua" <<LUA
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer $token"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"contact_id":"$customer","txn_date":"' .. os.date("!%Y-%m-%d") ..
  '","currency":"UGX","items":[{"description":"Load test","quantity":2,"unit_price":{"amount":150000,"currency":"UGX"}},{"description":"Delivery","quantity":1,"unit_price":{"amount":20000,"currency":"UGX"}}]}'
LUA
cat "$data/report.lua" >>"$data/draft.lua"
echo "== save draft: POST /v1/invoices"
wrk -t2 -c4 -d6s --latency -s "$data/draft.lua" "$base/v1/invoices"

python3 - "$base" "$token" "$data/drafts.lua" <<'PY'
import json, sys, urllib.request
base, token, out = sys.argv[1:4]
ids, page = [], 1
while True:
    req = urllib.request.Request(f"{base}/v1/invoices?status=draft&page_size=1000&page={page}",
                                 headers={"Authorization": "Bearer " + token})
    rows = json.load(urllib.request.urlopen(req))["data"]
    ids += [r["id"] for r in rows]
    if len(rows) < 1000: break
    page += 1
with open(out, "w") as f:
    f.write("return {" + ",".join('"%s"' % i for i in ids) + "}\n")
print("drafts to post:", len(ids))
PY
cat >"$data/post.lua" <<LUA
local next_id = 1
function setup(thread)
  thread:set("first", next_id)
  next_id = next_id + 1
end
function init(args)
  drafts = dofile("$data/drafts.lua")
  i = first
end
wrk.headers["Authorization"] = "Bearer $token"
wrk.headers["Content-Type"] = "application/json"
request = function()
  local id = drafts[i]
  i = i + 2
  if id == nil then return wrk.format("GET", "/api/health") end
  return wrk.format("POST", "/api/v1/invoices/" .. id .. "/post", nil, "{}")
end
LUA
cat "$data/report.lua" >>"$data/post.lua"
echo "== post: POST /v1/invoices/{id}/post (each request posts another draft)"
wrk -t2 -c2 -d4s --latency -s "$data/post.lua" "http://127.0.0.1:$port"
posted=$(curl -fsS -H "Authorization: Bearer $token" "$base/v1/invoices?status=posted&page_size=1" |
  python3 -c 'import sys, json; print(json.load(sys.stdin)["meta"]["total"])')
echo "posted invoices now: $posted"

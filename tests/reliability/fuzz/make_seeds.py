#!/usr/bin/env python3
"""Writes the committed seed corpora of the fuzz targets (corpus/<target>/). Run it again after
changing the seeds; the fuzzers' own findings are never committed here (crashes become tests)."""
import json
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
ID = "0190a0b0-0000-7000-8000-000000000001"


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i, seed in enumerate(seeds):
        data = seed if isinstance(seed, bytes) else seed.encode()
        with open(os.path.join(folder, f"seed-{i:03d}"), "wb") as f:
            f.write(data)


def j(v):
    return json.dumps(v, ensure_ascii=False)


record = {"id": ID, "name": "Acme", "kind": "customer", "version": 2}
command = {"id": "", "method": "POST", "path": "/invoices", "body": {"memo": "x"},
           "parent_index": -1, "kind": "invoices", "label": "Invoice"}
calls = [
    ("SetToken", ["access_token", "tok"]), ("GetToken", ["access_token"]),
    ("DeleteToken", ["refresh_token"]), ("MinimiseWindow", []), ("MaximiseWindow", []),
    ("UnmaximiseWindow", []), ("ToggleMaximise", []), ("CloseWindow", []), ("IsMaximised", []),
    ("OpenFileDialog", ["Open"]), ("SaveFileDialog", ["Save", "a.csv"]), ("ChooseFolder", ["F"]),
    ("SaveFile", ["Save", "r.pdf", "aGVsbG8="]), ("GetPlatform", []), ("GetAppVersion", []),
    ("LocalCreate", ["contacts", "", record]), ("LocalCreate", ["contacts", ID, {"name": "Café"}]),
    ("LocalUpdate", ["contacts", ID, {"name": None}]), ("LocalDelete", ["contacts", ID]),
    ("LocalGet", ["contacts", ID]), ("LocalList", ["contacts"]), ("Sync", [["contacts"]]),
    ("Sync", [None]), ("SyncNow", []), ("GetSyncStatus", []), ("GetSyncTables", []),
    ("SetOfflineMode", [True]), ("SetOfflineMode", [False]), ("SetAutoSync", [False]),
    ("PendingCount", []), ("GetPendingChanges", []), ("ConfirmChange", ["contacts", ID]),
    ("RevertChange", ["contacts", ID]), ("RevertAll", []),
    ("ResolveConflict", ["contacts", ID, record, 3]),
    ("QueueCommands", [[command, dict(command, path="/invoices/{parent}/post", body=None,
                                      parent_index=0)]]),
    ("GetQueuedCommands", []), ("DiscardCommand", [ID]), ("RetryCommand", [ID]),
    ("FlushCommands", []), ("UpdatesConfigured", []), ("CheckForUpdate", []),
    ("InstallUpdate", []),
    # Wrong shapes.
    ("LocalList", [42]), ("LocalCreate", ["contacts"]), ("Nope", []),
    ("ResolveConflict", ["contacts", ID, record, 18446744073709551615]),
    ("QueueCommands", [[{"method": " put ", "path": "/x/{parent}", "parent_index": 7}]]),
]
write("bridge_dispatch", [j({"id": i, "method": m, "args": a}) for i, (m, a) in enumerate(calls)]
      + ['{"method":"GetSyncStatus"}', '{"method":"LocalCreate","args":{"a":1}}'])

write("pull_answer", [
    j({"data": [record, {"id": "b", "_deleted": True, "version": 3.9}], "cursor": "17", "count": 2}),
    j({"data": [{"id": "c", "updated_at": "2024-05-01T09:30:00.123456Z"}], "cursor": "", "count": 1}),
    j({"data": [{"id": 12}, {}, None, {"id": ""}], "cursor": "x&since=y", "count": 9}),
    j({"data": None, "cursor": None, "count": None}), "null", "[]", "{}", "",
    j({"data": [{"id": "d", "version": 1e300, "n": [[[[[]]]]]}], "count": 18446744073709551615}),
    b'{"data":[{"id":"e","name":"\xff\xfe"}],"cursor":"1","count":1}',
    j({"data": [{"id": "f", "updated_at": "not a time", "version": -5}], "cursor": "ä", "count": -1}),
])

results = [{"ok": True, "new_version": 2},
           {"ok": False, "code": "VERSION_CONFLICT", "message": "changed", "server_version": 5,
            "server_data": record},
           {"ok": False, "code": "VALIDATION_ERROR", "message": "name is required"}]
write("push_answer", [
    b"\x04" + j({"results": results}).encode(),
    b"\x00" + j({"results": [{"ok": True, "new_version": 1}] * 3}).encode(),
    b"\x01" + j({"results": results[:2]}).encode(),
    b"\x02" + j({"results": [None, {"ok": "yes"}, {"server_version": "5"}]}).encode(),
    b"\x03" + j({"results": [{"ok": False, "code": "VERSION_CONFLICT"}] * 3}).encode(),
    b"\x04" + j({"results": None}).encode(), b"\x04[]", b"\x04",
    b"\x04" + j({"results": [{"ok": True, "new_version": 9223372036854775807}] * 3}).encode(),
])

write("command_answer", [
    b"\x00\x01" + j({"data": {"id": "9f1c"}}).encode(),
    b"\x00\x03",
    b"\x00\x0f" + j({"error": {"code": "PERIOD_CLOSED", "message": "Period is closed"}}).encode(),
    b"\x00\x13maintenance",
    b"\x00\x09" + j({"message": "x" * 1000}).encode(),
    b"\x00\x0f" + ("é" * 400).encode(),
    b"\x00\x01" + j({"data": {"id": "../../x?y#z"}}).encode(),
    b"\x00\x01" + j({"data": {"id": 5}}).encode(),
    b"\x00\x0a" + j({"error": {"message": ""}, "message": ""}).encode(),
])

manifest = {"version": "1.4.0", "url": "https://updates.example/corbellane-setup-1.4.0.run",
            "sha256": "a" * 64, "size": 123456, "notes": "Fixes", "released":
            "2025-03-01T10:00:00+02:00", "min_version": "1.0.0"}
write("update_feed", [
    b"\x00CORBELLANE-UPDATE-1.eyJ2ZXJzaW9uIjoiMS40LjAifQ.AAAA",
    b"\x00CORBELLANE-UPDATE-1..", b"\x00",
    b"\x01" + j(manifest).encode(),
    b"\x01" + j({"VERSION": "v2.0.0-beta+7", "Size": None, "released": "2025-03-01T10:00:00.500Z"}).encode(),
    b"\x02" + j(dict(manifest, size="12")).encode(),
    b"\x02" + j(dict(manifest, size=1e3)).encode(),
    b"\x03 v1.4.0 ", b"\x031.2.3-rc.1", b"\x0399999999999999999999.0.0",
    b"\x042025-03-01T10:00:00Z", b"\x042025-03-01T10:00:00.123456789-05:30",
    b"\x040001-01-01T00:00:00Z", b"\x049999-12-31T23:59:60+14:00",
])


def req(method, path, body=None, token=True, ctype="application/json", extra=""):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    if token:
        head += "Authorization: Bearer @TOKEN@\r\n"
    data = b""
    if body is not None:
        data = body if isinstance(body, bytes) else j(body).encode()
        head += f"Content-Type: {ctype}\r\nContent-Length: {len(data)}\r\n"
    return head.encode() + extra.encode() + b"\r\n" + data


invoice = {"contact_id": "@CUSTOMER@", "txn_date": "2025-03-01", "currency": "UGX", "memo": "m",
           "items": [{"description": "W", "quantity": 2, "unit_price": {"amount": 5, "currency": "UGX"}}]}
multipart = (b"--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../../a.csv\"\r\n"
             b"Content-Type: text/csv\r\n\r\nname,kind\r\nAcme,customer\r\n--XyZ--\r\n")
def form(kind, text, mode="check", date=None):
    parts = [("file", text, f"{kind}.csv"), ("mode", mode, None), ("skip_errors", "true", None)]
    if date:
        parts.append(("date", date, None))
    body = b""
    for name, value, filename in parts:
        disp = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
        body += f"--XyZ\r\nContent-Disposition: {disp}\r\n\r\n".encode() + value.encode() + b"\r\n"
    return req("POST", f"/api/v1/import/{kind}", body + b"--XyZ--\r\n",
               ctype="multipart/form-data; boundary=XyZ")




write("server_request", [
    req("GET", "/api/health", token=False),
    req("GET", "/api/sync/pull?model=contacts&since=0"),
    req("GET", "/api/sync/pull?model=contacts%27%20OR%201=1--"),
    req("POST", "/api/sync/push", {"changes": [{"op": "create", "model": "contacts", "id": "x",
                                                "version": 0, "data": {"name": "A", "kind": "customer"}}]}),
    req("POST", "/api/sync/push", {"changes": [{"op": "update", "model": "accounts", "id": "y",
                                                "version": 1, "data": {"code": "'; DROP TABLE records;--"}}]}),
    req("POST", "/api/v1/auth/login", {"email": "owner@fuzz.example", "password": "x"}, token=False),
    req("POST", "/api/v1/auth/refresh", {"refresh_token": "nope"}, token=False),
    req("GET", "/api/v1/auth/me"), req("GET", "/api/v1/auth/permissions"),
    req("GET", "/api/v1/auth/totp/status"), req("POST", "/api/v1/auth/totp/setup", {}),
    req("POST", "/api/v1/auth/totp/verify", {"pending_token": "p", "code": "123456"}, token=False),
    req("GET", "/api/v1/permissions"),
    req("PUT", "/api/v1/profile", {"first_name": "Ann\u0000", "bio": "<script>"}),
    req("POST", "/api/v1/uploads", multipart, ctype="multipart/form-data; boundary=XyZ"),
    req("GET", "/api/v1/uploads?page_size=5"), req("GET", "/api/v1/uploads/stats"),
    req("GET", "/api/uploads/..%2F..%2Fbooks.db", token=False),
    req("GET", "/api/v1/invoices?page_size=1000&sort=-created_at&status=draft"),
    req("POST", "/api/v1/invoices", invoice), req("GET", "/api/v1/invoices/@INVOICE@"),
    req("PUT", "/api/v1/invoices/@INVOICE@", invoice),
    req("POST", "/api/v1/invoices/@INVOICE@/post", {}),
    req("POST", "/api/v1/invoices/@INVOICE@/void", {"date": "2025-03-02", "reason": "r"}),
    req("GET", "/api/v1/invoices/@INVOICE@/pdf"), req("DELETE", "/api/v1/bills/@INVOICE@"),
    req("POST", "/api/v1/payments", {"kind": "received", "contact_id": "@CUSTOMER@",
                                     "amount": {"amount": 1, "currency": "UGX"}, "items": []}),
    req("GET", "/api/v1/reports/trial-balance?as_of=2025-12-31&format=xlsx"),
    req("GET", "/api/v1/reports/general-ledger?from=2025-01-01&to=2025-12-31&account_id=x"),
    req("POST", "/api/v1/setup", {"company": {"name": "A"}}, token=False),
    req("POST", "/api/sync/push", b'{"changes":[', extra="X-Command-Id: abc\r\n"),
    b"POST /api/sync/push HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer @TOKEN@\r\n"
    b"Transfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n1\r\n1\r\n0\r\n\r\n",
    b"GET /api/v1/auth/me HTTP/1.1\r\nOrigin: https://evil.example\r\nAuthorization: Bearer @TOKEN@\r\n\r\n",
    form("contacts", "kind,name\r\ncustomer,Acme\r\n", mode="import"),
    form("opening-balances", "account_code,debit,credit\n1000,5,\n3000,,5\n", date="2025-13-40"),
    form("../../etc", "x"),
    req("GET", "/api/v1/import/accounts/template"),
    req("GET", "/api/v1/users?page_size=5"), req("PUT", "/api/v1/users/@CUSTOMER@/roles", {"roles": ["x"]}),
    req("POST", "/api/v1/roles", {"name": "'; DROP TABLE roles;--", "permissions": ["*"]}),
    req("GET", "/api/v1/local-backups"), req("GET", "/api/v1/local-backups/..%2F..%2Fbooks.db/download"),
    req("PUT", "/api/v1/local-backups/settings", {"keep": -1, "every_hours": 1e400}),
    req("POST", "/api/v1/tickets", {"subject": "<img src=x>", "body": "\u0000"}),
    req("GET", "/api/v1/user-activity?from=2025-99-01"), req("PUT", "/api/v1/dashboard-layout", {"widgets": [[[]]]}),
    req("DELETE", "/api/v1/admin/security/bans/..%2F1"), req("GET", "/api/v1/admin/observability/summary"),
])

# Import files: the first byte picks the kind (its value modulo 5), import (0x08), skipping bad
# rows (0x10) and the opening-balance date (0x20).
csv_files = [
    (0, "kind,name,email,phone,address,tax_id,default_currency,payment_terms_days,is_active\r\n"
        "customer,\"Okello, David\",d@x.example,+256,\"Plot 4\r\nKampala\",T1,UGX,30,true\r\n"
        "supplier,Acme,,,,,,,\r\ncustomer,,bad-email,,,,XXX,-5,maybe\r\n"),
    (0, "\xef\xbb\xbfkind;name\ncustomer;Ann\ncustomer;Ann\n"),
    (1, "sku,name,type,unit_price,unit_cost,income_account,expense_account,default_tax_rate,is_active\n"
        "W-1,Widget,inventory,1200,800,4000,5000,VAT,true\nW-1,Again,service,-1,1e400,9999,,,\n"),
    (2, "code,name,type,subtype,parent,is_active\n9100,Petty cash,asset,cash,1000,true\n"
        "9100,Twice,asset,,,\n9200,Child,liability,,9200,\n9300,Loop,equity,,9300,false\n"),
    (3, "name,rate_percent,sales_account,purchase_account,is_active\nVAT2,18,2100,1300,true\n"
        "Odd,101,,,\nNeg,-3,,,\nTiny,0.005,,,\n"),
    (4, "account_code,debit,credit\n1000,1000,\n3000,,1000\n"),
    (0x24, "account_code,debit,credit\n1000,99999999999999999999,\n1200,,1\n"),
    (0x18, "kind,name\ncustomer,New one\nnobody,Bad kind\n"),
    (0x0b, "code,name,type\n9400,Ok,asset\n"),
    (0, "a,b\n1,\"never closed\n2,3\n"),
    (1, "name\ncaf\xe9\n"),
]
write("csv_import", [bytes([k]) + t.encode("latin-1") for k, t in csv_files])

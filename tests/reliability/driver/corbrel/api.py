"""A small client of the reference server's API, acting as a person at another computer (the
"server side" of a scenario): setup, sign-in, reading what the server holds."""
import json
import urllib.error
import urllib.parse
import urllib.request


class ApiError(Exception):
    def __init__(self, status, body):
        super().__init__(f"{status}: {body[:300]}")
        self.status = status
        self.body = body


class Api:
    def __init__(self, base):
        self.base = base  # http://127.0.0.1:PORT/api
        self.token = ""
        self.refresh_token = ""

    def request(self, method, path, body=None, token=None, headers=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        tok = self.token if token is None else token
        if tok:
            req.add_header("Authorization", "Bearer " + tok)
        for k, v in (headers or {}).items():
            req.add_header(k, v)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                raw = r.read()
                return r.status, (json.loads(raw) if raw[:1] in (b"{", b"[") else raw)
        except urllib.error.HTTPError as e:
            raw = e.read()
            try:
                parsed = json.loads(raw)
            except ValueError:
                parsed = raw
            return e.code, parsed

    def ok(self, method, path, body=None, **kw):
        status, answer = self.request(method, path, body, **kw)
        if status >= 300:
            raise ApiError(status, json.dumps(answer) if not isinstance(answer, bytes) else answer.decode("utf-8", "replace"))
        return answer

    def setup(self, email, password, company="Fault Lab Ltd"):
        body = {
            "company": {"name": company, "base_currency": "UGX", "fiscal_year_start": "01-01",
                        "email": "books@faultlab.example"},
            "owner": {"first_name": "Fay", "last_name": "Ault", "email": email,
                      "password": password},
            "tax": {"name": "VAT", "rate_bps": 1800},
        }
        return self.ok("POST", "/v1/setup", body)

    def login(self, email, password):
        answer = self.ok("POST", "/v1/auth/login", {"email": email, "password": password})
        tokens = answer["data"]["tokens"]
        self.token = tokens["access_token"]
        self.refresh_token = tokens["refresh_token"]
        return tokens

    def push(self, changes):
        return self.ok("POST", "/sync/push", {"changes": changes})["results"]

    def pull_all(self, model):
        """Every record of a model from the start, following the cursor; tombstones included."""
        records, cursor = {}, ""
        while True:
            q = "model=" + urllib.parse.quote(model)
            if cursor:
                q += "&since=" + urllib.parse.quote(cursor)
            answer = self.ok("GET", "/sync/pull?" + q)
            for rec in answer.get("data") or []:
                records[rec["id"]] = rec
            new_cursor = answer.get("cursor") or cursor
            if not answer.get("data") or new_cursor == cursor:
                return records
            cursor = new_cursor

    def list_documents(self, kind):
        out, page = [], 1
        while True:
            answer = self.ok("GET", f"/v1/{kind}?page_size=1000&page={page}&sort=number")
            out.extend(answer["data"])
            if len(out) >= answer.get("meta", {}).get("total", 0) or not answer["data"]:
                return out
            page += 1

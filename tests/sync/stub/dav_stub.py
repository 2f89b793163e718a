#!/usr/bin/env python3
"""A small CardDAV server for the sync tests, in memory, on 127.0.0.1 only.

Start:  dav_stub.py [--cards N] [--auth basic|digest --user NAME] [--tls-cert F --tls-key F]
                    [--delay S] [--fail-status CODE --fail-count N] [--exit-after N]
With --auth, the password is the first line of standard input (never an argument).
It listens on two ports and prints them on one line, "MAIN OTHER", then serves until killed.
The other port serves the same data, so that a redirect there is "another host:port".

Addresses:
  /                          current-user-principal -> /principals/anna/
  /.well-known/carddav       301 -> /
  /principals/anna/          addressbook-home-set -> /books/
  /books/                    the home; its children are the address books
  /books/contacts/           the address book "Kontakte" (PROPFIND, REPORT sync-collection and
                             addressbook-multiget); its cards /books/contacts/NAME.vcf (GET, PUT,
                             DELETE with ETags, If-Match and If-None-Match)
  /books/work/               a second, empty book "Arbeit" (with --second-book)
  /hop/N/PATH                307 -> /hop/N-1/PATH, and /hop/0/PATH -> /PATH
  /see-other/PATH            303 -> /PATH
  /other/PATH                307 -> the other port's /PATH

Control (never logged, never delayed, never behind the login):
  GET  /_log      the requests so far, as JSON: port, method, path, depth, if_match,
                  if_none_match, authorization (whether one was sent)
  POST /_control  a JSON object of faults, merged into the current ones:
     fail_writes_412: N    the next N PUT/DELETE answer 412
     fail_status, fail_count: CODE, N   the next N requests answer CODE (500, 503, 507 ...)
     delay: S              each answer waits S seconds
     xml: "truncate" | "corrupt" | "foreign-namespace"   every multistatus is spoilt so
     sync: "501" | "403"   sync-collection is refused (403: valid-sync-token)
     sync_limit: N         sync-collection gives at most N changes, then 507 on the book
     put_etag: "strong" | "weak" | "none"   the ETag header a PUT answers with
     no_etag: true         no answer names an ETag (no header, no getetag); If-Match "*" holds
     foreign_href: true    the listing names a card on another host
     outside_href: "relative" | "absolute" | "encoded"   the book's listing and changes also
                           name another user's card, OUTSIDE (which this seeds), by
                           "../../users/bert/card.vcf", by its URL, or by
                           "/books/contacts/%2e%2e/%2e%2e/users/bert/card.vcf"
     inner_status: CODE    the listing answers CODE for each card inside its 207
     no_sync_token: true   sync-collection answers without a sync-token
     exit_after: N         the process exits after answering N more requests
     drip: {"interval": S, "seconds": T}   every answer sends its headers, then its body one
                           byte each S seconds for T seconds, then the rest; GET /_drips tells
                           of each: path, "dripping", "whole" or "cut" (the client went away)
     seed: {"cards": N, "without_uid": bool, "duplicate_uid": bool, "big_card_mb": M}
     reset: true           drops every fault (the cards stay)
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

DAV = "DAV:"
CARDDAV = "urn:ietf:params:xml:ns:carddav"
BOOK = "/books/contacts/"
SECOND_BOOK = "/books/work/"
OUTSIDE = "/users/bert/card.vcf"
TOKEN_PREFIX = "urn:stub:sync:"


class Store:
    """The cards, the change log and the faults; one lock for all of them."""

    def __init__(self):
        self.lock = threading.Lock()
        self.cards = {}  # path -> (etag, bytes)
        self.changed = {}  # path -> revision of its last change (deletions included)
        self.revision = 0
        self.faults = {}
        self.log = []
        self.drips = []
        self.second_book = False

    def put(self, path, data):
        self.revision += 1
        etag = '"%s-%d"' % (hashlib.sha1(data).hexdigest()[:12], self.revision)
        self.cards[path] = (etag, data)
        self.changed[path] = self.revision
        return etag

    def delete(self, path):
        self.revision += 1
        del self.cards[path]
        self.changed[path] = self.revision

    def take(self, name):
        """Uses up one of a counted fault; true when it applied."""
        left = int(self.faults.get(name, 0))
        if left <= 0:
            return False
        self.faults[name] = left - 1
        return True

    def seed(self, cards=0, without_uid=False, duplicate_uid=False, big_card_mb=0):
        for i in range(int(cards)):
            self.put(BOOK + "card-%d.vcf" % i, make_card(i))
        if without_uid:
            self.put(BOOK + "no-uid.vcf", make_card(1000, uid=None))
        if duplicate_uid:
            self.put(BOOK + "twin-a.vcf", make_card(1001, uid="twin"))
            self.put(BOOK + "twin-b.vcf", make_card(1002, uid="twin"))
        if big_card_mb:
            self.put(BOOK + "big.vcf", make_card(1003, photo_bytes=int(float(big_card_mb) * 2**20)))


def make_card(i, uid="", photo_bytes=0):
    lines = ["BEGIN:VCARD", "VERSION:3.0"]
    if uid is not None:
        lines.append("UID:%s" % (uid or "stub-%d" % i))
    lines += ["N:Name%d;Vorname;;;" % i, "FN:Vorname Name%d" % i, "TEL:+49 30 %07d" % i]
    if photo_bytes:
        photo = "PHOTO;ENCODING=b;TYPE=JPEG:" + base64.b64encode(os.urandom(photo_bytes * 3 // 4)).decode()
        lines += [photo[:75]] + [" " + photo[k:k + 74] for k in range(75, len(photo), 74)]
    lines.append("END:VCARD")
    return ("\r\n".join(lines) + "\r\n").encode()


def propstats(found, missing):
    out = ""
    if found:
        out += "<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>" % "".join(found)
    if missing:
        out += "<D:propstat><D:prop>%s</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>" % "".join(missing)
    return out


def response(href, inner):
    return "<D:response><D:href>%s</D:href>%s</D:response>" % (escape(urllib.parse.quote(href, safe="/:")), inner)


def status_response(href, code, text):
    return response(href, "<D:status>HTTP/1.1 %d %s</D:status>" % (code, text))


def multistatus(parts, token=None, xml_fault=None):
    body = ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<D:multistatus xmlns:D="DAV:" xmlns:K="urn:ietf:params:xml:ns:carddav">\n'
            + "\n".join(parts)
            + ("\n<D:sync-token>%s</D:sync-token>" % escape(token) if token else "")
            + "\n</D:multistatus>\n").encode()
    if xml_fault == "truncate":
        body = body[: len(body) // 2]
    elif xml_fault == "corrupt":
        body = body.replace(b"</D:response>", b"</D:respons>", 1)
    elif xml_fault == "foreign-namespace":
        body = body.replace(b'xmlns:D="DAV:"', b'xmlns:D="urn:not-dav"')
    return body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    store = None  # set by main
    args = None
    password = None
    ports = {}
    nonces = set()

    def log_message(self, *args):
        pass

    # Every method goes through one door.
    def do_GET(self): self.handle_any()
    def do_PUT(self): self.handle_any()
    def do_DELETE(self): self.handle_any()
    def do_PROPFIND(self): self.handle_any()
    def do_REPORT(self): self.handle_any()
    def do_POST(self): self.handle_any()

    def reply(self, code, body=b"", headers=()):
        if getattr(self, "drip", None):
            self.deferred = (code, body, headers)  # sent by send_dripping, outside the lock
            return
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(length) if length else b""
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        store = self.store
        self.drip, self.deferred = None, None
        if path in ("/_log", "/_drips") and self.command == "GET":
            with store.lock:
                told = store.log if path == "/_log" else store.drips
                return self.reply(200, json.dumps(told).encode(), [("Content-Type", "application/json")])
        if path == "/_control" and self.command == "POST":
            return self.control(json.loads(self.body or b"{}"))
        with store.lock:
            store.log.append({
                "port": "main" if self.server.server_address[1] == self.ports["main"] else "other",
                "method": self.command, "path": path, "depth": self.headers.get("Depth"),
                "if_match": self.headers.get("If-Match"), "if_none_match": self.headers.get("If-None-Match"),
                "authorization": self.headers.get("Authorization") is not None})
            delay = float(store.faults.get("delay", 0))
            failing = store.take("fail_count") and int(store.faults.get("fail_status", 500))
            exiting = "exit_after" in store.faults and store.take("exit_after") and store.faults["exit_after"] == 0
            drip = store.faults.get("drip")
        if delay:
            time.sleep(delay)
        if not self.authorized():
            self.challenge()
        elif failing:
            self.reply(failing, b"failing on purpose")
        else:
            self.drip = drip
            self.route(path)
            if self.deferred:
                self.send_dripping(path, *self.deferred)
        if exiting:
            os._exit(0)

    def send_dripping(self, path, code, body, headers):
        with self.store.lock:
            entry = {"path": path, "state": "dripping"}
            self.store.drips.append(entry)
        until = time.monotonic() + float(self.drip.get("seconds", 10))
        try:
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            sent = 0
            while sent < len(body) and time.monotonic() < until:
                self.wfile.write(body[sent:sent + 1])
                self.wfile.flush()
                sent += 1
                time.sleep(float(self.drip.get("interval", 1)))
            self.wfile.write(body[sent:])
            self.wfile.flush()
            state = "whole"
        except OSError:
            state = "cut"
            self.close_connection = True
        with self.store.lock:
            entry["state"] = state

    def control(self, faults):
        with self.store.lock:
            if faults.pop("reset", False):
                self.store.faults = {}
            seed = faults.pop("seed", None)
            if seed:
                self.store.seed(**seed)
            if faults.get("outside_href") and OUTSIDE not in self.store.cards:
                self.store.put(OUTSIDE, make_card(2000, uid="bert").replace(
                    b"END:VCARD", b"ADR;TYPE=home:;;Weg 2;Bonn;;53111;\r\nEND:VCARD"))
            self.store.faults.update(faults)
        self.reply(200, b'{"ok": true}', [("Content-Type", "application/json")])

    # Login: Basic, or Digest (MD5, qop=auth) as RFC 2617 has it.
    def authorized(self):
        if not self.args.auth:
            return True
        given = self.headers.get("Authorization") or ""
        if self.args.auth == "basic" and given.startswith("Basic "):
            try:
                user, _, password = base64.b64decode(given[6:]).decode().partition(":")
            except ValueError:
                return False
            return user == self.args.user and password == self.password
        if self.args.auth == "digest" and given.startswith("Digest "):
            fields = dict(part.strip().split("=", 1) for part in given[7:].split(",") if "=" in part)
            fields = {k: v.strip('"') for k, v in fields.items()}
            if fields.get("username") != self.args.user or fields.get("nonce") not in self.nonces:
                return False
            md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
            ha1 = md5("%s:stub:%s" % (self.args.user, self.password))
            ha2 = md5("%s:%s" % (self.command, fields.get("uri", "")))
            expected = md5(":".join([ha1, fields["nonce"], fields.get("nc", ""), fields.get("cnonce", ""),
                                     fields.get("qop", ""), ha2]))
            return fields.get("response") == expected
        return False

    def challenge(self):
        if self.args.auth == "basic":
            header = 'Basic realm="stub"'
        else:
            nonce = secrets.token_hex(16)
            self.nonces.add(nonce)
            header = 'Digest realm="stub", qop="auth", algorithm=MD5, nonce="%s"' % nonce
        self.reply(401, b"login needed", [("WWW-Authenticate", header)])

    def route(self, path):
        parts = path.split("/")
        if path == "/.well-known/carddav":
            return self.reply(301, headers=[("Location", "/")])
        if path.startswith("/hop/") and len(parts) > 3:
            hops = int(parts[2])
            rest = "/" + "/".join(parts[3:])
            target = rest if hops == 0 else "/hop/%d%s" % (hops - 1, rest)
            return self.reply(307, headers=[("Location", urllib.parse.quote(target))])
        if path.startswith("/see-other/"):
            return self.reply(303, headers=[("Location", urllib.parse.quote(path[len("/see-other"):]))])
        if path.startswith("/other/"):
            target = "http://127.0.0.1:%d%s" % (self.ports["other"], urllib.parse.quote(path[len("/other"):]))
            return self.reply(307, headers=[("Location", target)])
        handler = {"PROPFIND": self.propfind, "REPORT": self.report, "GET": self.get,
                   "PUT": self.put, "DELETE": self.delete}.get(self.command)
        if handler is None:
            return self.reply(405)
        with self.store.lock:
            handler(path)

    def collections(self):
        found = {"/": {"resourcetype": "<D:collection/>"},
                 "/principals/anna/": {"resourcetype": "<D:collection/><D:principal/>",
                                       "addressbook-home-set": "<D:href>/books/</D:href>"},
                 "/books/": {"resourcetype": "<D:collection/>", "displayname": "Adressbücher"},
                 BOOK: {"resourcetype": "<D:collection/><K:addressbook/>", "displayname": "Kontakte",
                        "sync-token": TOKEN_PREFIX + str(self.store.revision),
                        "getetag": '"book-%d"' % self.store.revision}}
        if self.store.second_book:
            found[SECOND_BOOK] = {"resourcetype": "<D:collection/><K:addressbook/>", "displayname": "Arbeit",
                                  "sync-token": TOKEN_PREFIX + "0"}
        for props in found.values():
            props["current-user-principal"] = "<D:href>/principals/anna/</D:href>"
        return found

    def properties_of(self, path):
        collections = self.collections()
        if path in collections:
            return collections[path]
        if path in self.store.cards:
            etag, data = self.store.cards[path]
            props = {"resourcetype": "", "getcontenttype": "text/vcard"}
            if not self.store.faults.get("no_etag"):
                props["getetag"] = escape(etag)
            return props
        return None

    def requested(self):
        """The properties a PROPFIND asks for, as (namespace, name) pairs."""
        if not self.body.strip():
            return [(DAV, "resourcetype"), (DAV, "getetag"), (DAV, "displayname")]
        root = ET.fromstring(self.body)
        prop = root.find("{DAV:}prop")
        return [tuple(child.tag[1:].split("}", 1)) for child in (prop if prop is not None else [])]

    def outside_response(self, book, inner):
        """Another user's card, named in the book's answer as the fault says; or nothing."""
        form = self.store.faults.get("outside_href")
        if not form or book != BOOK or OUTSIDE not in self.store.cards:
            return []
        href = {"relative": "../../users/bert/card.vcf",
                "absolute": "http://127.0.0.1:%d%s" % (self.ports["main"], OUTSIDE),
                "encoded": BOOK + "%2e%2e/%2e%2e" + OUTSIDE}[form]
        return ["<D:response><D:href>%s</D:href>%s</D:response>" % (escape(href), inner)]

    def propfind(self, path):
        own = self.properties_of(path)
        if own is None:
            return self.reply(404)
        paths = [path]
        if self.headers.get("Depth") == "1":
            prefix = path
            paths += sorted(p for p in list(self.collections()) + list(self.store.cards)
                            if p != prefix and p.startswith(prefix) and "/" not in p[len(prefix):].rstrip("/"))
        parts = []
        for p in paths:
            props = self.properties_of(p)
            found, missing = [], []
            for ns, name in self.requested():
                tag = ("D:" if ns == DAV else "K:") + name if ns in (DAV, CARDDAV) else None
                if tag and name in props:
                    found.append("<%s>%s</%s>" % (tag, props[name], tag))
                elif tag:
                    missing.append("<%s/>" % tag)
            href = p
            if self.store.faults.get("foreign_href") and p in self.store.cards:
                href = "http://elsewhere.invalid" + p
            inner = self.store.faults.get("inner_status")
            if inner and p in self.store.cards:
                parts.append(status_response(href, int(inner), "Failing"))
            else:
                parts.append(response(href, propstats(found, missing)))
        if self.headers.get("Depth") == "1":
            parts += self.outside_response(path, propstats(
                ["<D:resourcetype/>", "<D:getetag>%s</D:getetag>" % escape(self.store.cards[OUTSIDE][0])]
                if OUTSIDE in self.store.cards else [], []))
        self.reply(207, multistatus(parts, xml_fault=self.store.faults.get("xml")), [("Content-Type", "application/xml")])

    def report(self, path):
        if path not in (BOOK, SECOND_BOOK):
            return self.reply(404)
        root = ET.fromstring(self.body)
        if root.tag == "{DAV:}sync-collection":
            return self.sync_collection(path, root.findtext("{DAV:}sync-token") or "")
        if root.tag == "{%s}addressbook-multiget" % CARDDAV:
            return self.multiget([urllib.parse.unquote(h.text or "") for h in root.findall("{DAV:}href")])
        self.reply(403, b'<D:error xmlns:D="DAV:"><D:supported-report/></D:error>')

    def sync_collection(self, book, token):
        refuse = str(self.store.faults.get("sync", ""))
        invalid = b'<?xml version="1.0"?><D:error xmlns:D="DAV:"><D:valid-sync-token/></D:error>'
        if refuse == "501":
            return self.reply(501)
        if refuse == "403":
            return self.reply(403, invalid, [("Content-Type", "application/xml")])
        since = 0
        if token:
            if not token.startswith(TOKEN_PREFIX) or not token[len(TOKEN_PREFIX):].isdigit():
                return self.reply(403, invalid, [("Content-Type", "application/xml")])
            since = int(token[len(TOKEN_PREFIX):])
        store = self.store
        changed = sorted((rev, p) for p, rev in store.changed.items()
                         if rev > since and p.startswith(book) and (token or p in store.cards))
        limit = int(store.faults.get("sync_limit", 0))
        truncated = limit and len(changed) > limit
        if truncated:
            changed = changed[:limit]
        parts = []
        for rev, p in changed:
            if p in store.cards and store.faults.get("no_etag"):
                parts.append(response(p, propstats([], ["<D:getetag/>"])))
            elif p in store.cards:
                parts.append(response(p, propstats(["<D:getetag>%s</D:getetag>" % escape(store.cards[p][0])], [])))
            else:
                parts.append(status_response(p, 404, "Not Found"))
        if not token:
            parts += self.outside_response(book, propstats(
                ["<D:getetag>%s</D:getetag>" % escape(store.cards[OUTSIDE][0])]
                if OUTSIDE in store.cards else [], []))
        if truncated:
            parts.append(status_response(book, 507, "Insufficient Storage"))
        new_token = TOKEN_PREFIX + str(changed[-1][0] if truncated else store.revision)
        if store.faults.get("no_sync_token"):
            new_token = None
        self.reply(207, multistatus(parts, new_token, store.faults.get("xml")), [("Content-Type", "application/xml")])

    def multiget(self, hrefs):
        parts = []
        for href in hrefs:
            if href in self.store.cards:
                etag, data = self.store.cards[href]
                etag = "" if self.store.faults.get("no_etag") else "<D:getetag>%s</D:getetag>" % escape(etag)
                parts.append(response(href, propstats(["%s<K:address-data>%s</K:address-data>"
                                                       % (etag, escape(data.decode(), {"\r": "&#13;"}))], [])))
            else:
                parts.append(status_response(href, 404, "Not Found"))
        self.reply(207, multistatus(parts, xml_fault=self.store.faults.get("xml")), [("Content-Type", "application/xml")])

    def get(self, path):
        if path not in self.store.cards:
            return self.reply(404)
        etag, data = self.store.cards[path]
        headers = [] if self.store.faults.get("no_etag") else [("ETag", etag)]
        self.reply(200, data, headers + [("Content-Type", "text/vcard; charset=utf-8")])

    def precondition_failed(self, path):
        if self.store.take("fail_writes_412"):
            return True
        current = self.store.cards.get(path)
        if_match, if_none_match = self.headers.get("If-Match"), self.headers.get("If-None-Match")
        if if_none_match == "*" and current:
            return True
        return if_match is not None and (current is None or (if_match != "*" and if_match != current[0]))

    def put(self, path):
        if path not in self.store.cards and (not path.startswith(BOOK) or path == BOOK):
            return self.reply(409)
        if self.precondition_failed(path):
            return self.reply(412)
        existed = path in self.store.cards
        etag = self.store.put(path, self.body)
        kind = "none" if self.store.faults.get("no_etag") else self.store.faults.get("put_etag", "strong")
        headers = [("ETag", etag)] if kind == "strong" else [("ETag", "W/" + etag)] if kind == "weak" else []
        self.reply(204 if existed else 201, headers=headers)

    def delete(self, path):
        if path not in self.store.cards:
            return self.reply(404)
        if self.precondition_failed(path):
            return self.reply(412)
        self.store.delete(path)
        self.reply(204)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cards", type=int, default=0)
    parser.add_argument("--second-book", action="store_true")
    parser.add_argument("--auth", choices=["basic", "digest"])
    parser.add_argument("--user", default="anna")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--fail-status", type=int, default=500)
    parser.add_argument("--fail-count", type=int, default=0)
    parser.add_argument("--exit-after", type=int)
    args = parser.parse_args()

    store = Store()
    store.second_book = args.second_book
    store.seed(cards=args.cards)
    store.faults.update({"delay": args.delay, "fail_status": args.fail_status, "fail_count": args.fail_count})
    if args.exit_after is not None:
        store.faults["exit_after"] = args.exit_after
    Handler.store, Handler.args = store, args
    if args.auth:
        Handler.password = sys.stdin.readline().rstrip("\r\n")

    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler) for _ in range(2)]
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        for server in servers:
            server.socket = context.wrap_socket(server.socket, server_side=True)
    Handler.ports = {"main": servers[0].server_address[1], "other": servers[1].server_address[1]}
    for server in servers:
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("%d %d" % (Handler.ports["main"], Handler.ports["other"]), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()

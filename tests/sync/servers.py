#!/usr/bin/env python3
"""CardDAV servers for the sync tests and benchmarks, on 127.0.0.1 only.

As a module: start(kind, folder) gives a running Server (stop() it, or use it in a with
block) and the helpers put_card, list_cards, get_card, delete_card, sync_collection reach
its address books. As a command:

    python3 tests/sync/servers.py radicale|radicale-tls|xandikos DIR [--second-book]

starts the server, writes DIR/server.json (its url, the address books' urls, the user, the
password file, the CA file, the certificate's SHA-256 fingerprint, the server's pid) and
stays in the foreground until SIGTERM or SIGINT, which stop the server too.

Radicale runs with a random password that only the mode-600 file DIR/password holds, and
Radicale's own users file keeps only its MD5-APR1 hash. Xandikos runs without a password.
"""

import argparse
import base64
import ctypes
import hashlib
import json
import os
import re
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree

LOOPBACK = "127.0.0.1"
KINDS = ("radicale", "radicale-tls", "xandikos")
START_SECONDS = 15  # until the server answers
REQUEST_SECONDS = 30  # each request of the helpers
STOP_SECONDS = 5  # after SIGTERM, before SIGKILL
PORT_ATTEMPTS = 3  # a port found free may be taken before the server binds it
USER = "kalvo-test"

DAV = "DAV:"
CARDDAV = "urn:ietf:params:xml:ns:carddav"
CARD_TYPE = "text/vcard; charset=utf-8"

# The address books made at the start: the path below the user's home, the display name.
MAIN_BOOK = ("contacts", "Contacts")
SECOND_BOOK = ("work", "Work")
STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stub", "dav_stub.py")
STUB_BOOK = "/books/contacts/"


class ServerError(Exception):
    pass


class DavResponse:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def etag(self):
        return self.headers.get("ETag")


class Server:
    """A running CardDAV server (or, read from server.json, one that another process runs)."""

    def __init__(self, **fields):
        self.kind = fields["kind"]
        self.folder = fields["folder"]
        self.url = fields["url"]
        self.addressbook_url = fields["addressbook_url"]
        # Every address book made at the start, each {"url", "displayname"}.
        self.addressbooks = fields["addressbooks"]
        self.user = fields.get("user", "")
        self.password_file = fields.get("password_file", "")
        self.ca_file = fields.get("ca_file", "")
        self.fingerprint_sha256 = fields.get("fingerprint_sha256", "")
        self.pid = fields.get("pid", 0)
        self.log_file = fields.get("log_file", "")
        self.process = None

    def description(self):
        return {
            "kind": self.kind,
            "folder": self.folder,
            "url": self.url,
            "addressbook_url": self.addressbook_url,
            "addressbooks": self.addressbooks,
            "user": self.user,
            "password_file": self.password_file,
            "ca_file": self.ca_file,
            "fingerprint_sha256": self.fingerprint_sha256,
            "pid": self.pid,
            "log_file": self.log_file,
        }

    @staticmethod
    def load(path):
        with open(path, encoding="utf-8") as f:
            return Server(**json.load(f))

    def password(self):
        if not self.password_file:
            return ""
        with open(self.password_file, encoding="utf-8") as f:
            return f.readline().rstrip("\r\n")

    def password_command(self):
        """What a client is given as its password command: it reads the file, so the
        password itself never stands on a command line."""
        return "cat " + self.password_file if self.password_file else ""

    def request(self, method, url, body=None, headers=None, authenticate=True):
        """One request to this server; any HTTP status is an answer, not an exception."""
        url = urllib.parse.urljoin(self.url, url)
        require_loopback(url)
        all_headers = dict(headers or {})
        if authenticate and self.user:
            token = base64.b64encode(f"{self.user}:{self.password()}".encode()).decode()
            all_headers["Authorization"] = "Basic " + token
        data = body.encode("utf-8") if isinstance(body, str) else body
        req = urllib.request.Request(url, data=data, method=method, headers=all_headers)
        try:
            with self._opener().open(req, timeout=REQUEST_SECONDS) as answer:
                return DavResponse(answer.status, answer.headers, answer.read())
        except urllib.error.HTTPError as error:
            with error:
                return DavResponse(error.code, error.headers, error.read())

    def _opener(self):
        # No proxy from the environment: every request goes straight to the loopback.
        handlers = [urllib.request.ProxyHandler({})]
        if self.ca_file:
            handlers.append(urllib.request.HTTPSHandler(context=client_context(self.ca_file)))
        return urllib.request.build_opener(*handlers)

    def stop(self):
        if self.process is not None:
            stop_process(self.process)
            self.process = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class StubServer(Server):
    """The tests' own stub (stub/dav_stub.py), started with a password (Basic) that only a
    mode-600 file holds; faults on request (control) and its log of requests."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        password_file = os.path.join(folder, "password")
        write_private(password_file, "stub-" + os.urandom(8).hex() + "\n")
        self.process = subprocess.Popen(
            [sys.executable, STUB, "--auth", "basic", "--user", "kalvo-test"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        with open(password_file, encoding="utf-8") as f:
            self.process.stdin.write(f.read())
        self.process.stdin.close()
        main, _ = self.process.stdout.readline().split()
        url = f"http://127.0.0.1:{main}/"
        stub = self.process
        book = url + STUB_BOOK[1:]
        super().__init__(kind="stub", folder=folder, url=url, addressbook_url=book,
                         addressbooks=[{"url": book, "displayname": "Kontakte"}],
                         user="kalvo-test", password_file=password_file)
        self.stub = stub

    def stop(self):
        self.stub.kill()
        self.stub.wait(timeout=10)

    def control(self, **faults):
        request = urllib.request.Request(self.url + "_control", json.dumps(faults).encode(),
                                         {"Content-Type": "application/json"}, method="POST")
        urllib.request.urlopen(request, timeout=10).read()

    def log(self):
        with urllib.request.urlopen(self.url + "_log", timeout=10) as answer:
            return json.load(answer)

    def drips(self):
        """How each answer sent slowly has ended so far: "dripping", "whole" or "cut"."""
        with urllib.request.urlopen(self.url + "_drips", timeout=10) as answer:
            return [drip["state"] for drip in json.load(answer)]


def require_loopback(url):
    host = urllib.parse.urlsplit(url).hostname
    if host != LOOPBACK:
        raise ServerError(f"refusing a request to {host!r}: the tests reach {LOOPBACK} only")


def client_context(ca_file):
    return ssl.create_default_context(cafile=ca_file)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def die_with_parent():
    """Run in the child before exec: the server ends when the process that started it
    ends, however it ends, so that no server outlives a killed test."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGTERM)


def stop_process(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(STOP_SECONDS)


def write_private(path, text):
    """Writes a file that only its owner may read, created so from the start."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)


def run_tool(args, stdin_text=None):
    result = subprocess.run(args, input=stdin_text, capture_output=True, text=True,
                            timeout=REQUEST_SECONDS)
    if result.returncode != 0:
        raise ServerError(f"{args[0]} failed: {result.stderr.strip()}")


def make_credentials(folder):
    """A random password in a mode-600 file, and Radicale's users file with its hash;
    htpasswd reads the password from its standard input, never from its arguments."""
    password = secrets.token_urlsafe(24)
    password_file = os.path.join(folder, "password")
    write_private(password_file, password + "\n")
    users_file = os.path.join(folder, "users")
    write_private(users_file, "")
    run_tool(["htpasswd", "-i", "-m", users_file, USER], stdin_text=password + "\n")
    return password_file, users_file


def make_certificate(folder):
    """A test CA and a server certificate that it signed for 127.0.0.1 (CN and SAN). The CA
    file is what a client is told to trust; the fingerprint is the server certificate's."""
    ca_key = os.path.join(folder, "ca.key")
    ca_file = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    cert = os.path.join(folder, "server.pem")
    extensions = os.path.join(folder, "server.ext")
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run_tool(["openssl", "req", "-x509", *new_key, "-keyout", ca_key, "-out", ca_file,
              "-days", "2", "-subj", "/CN=KalVo test CA",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run_tool(["openssl", "req", *new_key, "-keyout", key, "-out", csr,
              "-subj", "/CN=" + LOOPBACK])
    with open(extensions, "w", encoding="utf-8") as f:
        f.write(f"subjectAltName=IP:{LOOPBACK}\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run_tool(["openssl", "x509", "-req", "-in", csr, "-CA", ca_file, "-CAkey", ca_key,
              "-CAcreateserial", "-days", "2", "-out", cert, "-extfile", extensions])
    os.chmod(key, 0o600)
    os.chmod(ca_key, 0o600)
    with open(cert, encoding="ascii") as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    digest = hashlib.sha256(der).hexdigest().upper()
    fingerprint = ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))
    return cert, key, ca_file, fingerprint


def radicale_command():
    # Debian's entry point runs Debian's python3, where the radicale module is; the
    # python3 that runs the tests may be another one.
    found = shutil.which("radicale")
    return [found] if found else [sys.executable, "-m", "radicale"]


def write_radicale_config(folder, users_file, tls):
    config = os.path.join(folder, "radicale.conf")
    lines = [
        "[server]",
        "max_connections = 20",
        "timeout = 30",
    ]
    if tls:
        lines += ["ssl = True", f"certificate = {tls[0]}", f"key = {tls[1]}"]
    lines += [
        "[auth]",
        "type = htpasswd",
        f"htpasswd_filename = {users_file}",
        "htpasswd_encryption = md5",
        # Radicale waits this long after a wrong password; the tests of one need no wait.
        "delay = 0",
        "[rights]",
        "type = owner_only",
        "[storage]",
        f"filesystem_folder = {os.path.join(folder, 'collections')}",
        "[web]",
        "type = none",
        "[logging]",
        "level = warning",
        "mask_passwords = True",
    ]
    with open(config, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return config


def launch(args, folder):
    log_file = os.path.join(folder, "server.log")
    with open(log_file, "ab") as log:
        env = dict(os.environ)
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                     "ALL_PROXY"):
            env.pop(name, None)
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   cwd=folder, env=env, start_new_session=True,
                                   preexec_fn=die_with_parent)
    return process, log_file


def log_tail(log_file):
    try:
        with open(log_file, encoding="utf-8", errors="replace") as f:
            return f.read()[-2000:]
    except OSError:
        return ""


def wait_until_answering(server, process):
    """Until the server answers any HTTP request; False when it ended first (the port was
    taken meanwhile, say). Bounded by START_SECONDS and a count."""
    deadline = time.monotonic() + START_SECONDS
    for _ in range(int(START_SECONDS / 0.05)):
        if process.poll() is not None:
            return False
        try:
            server.request("OPTIONS", server.url)
            return True
        except (OSError, ssl.SSLError):
            pass
        if time.monotonic() > deadline:
            break
        time.sleep(0.05)
    stop_process(process)
    raise ServerError(f"{server.kind} did not answer within {START_SECONDS} s:\n"
                      + log_tail(server.log_file))


def make_addressbook(server, url, displayname):
    body = (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop>'
        "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
        f"<D:displayname>{displayname}</D:displayname>"
        "</D:prop></D:set></D:mkcol>"
    )
    answer = server.request("MKCOL", url, body, {"Content-Type": "application/xml"})
    if answer.status != 201:
        raise ServerError(f"MKCOL {url} answered {answer.status}: {answer.body[:500]!r}")


def start(kind, folder, second_book=False):
    """Starts a server of this kind with its data in folder and gives it once it answers,
    with its address books made."""
    if kind not in KINDS:
        raise ServerError(f"unknown server {kind!r}; one of {', '.join(KINDS)}")
    folder = os.path.abspath(folder)
    os.makedirs(folder, exist_ok=True)
    fields = {"kind": kind, "folder": folder}
    if kind.startswith("radicale"):
        password_file, users_file = make_credentials(folder)
        tls = make_certificate(folder) if kind == "radicale-tls" else None
        config = write_radicale_config(folder, users_file, tls and tls[:2])
        fields.update(user=USER, password_file=password_file)
        if tls:
            fields.update(ca_file=tls[2], fingerprint_sha256=tls[3])
        home = f"/{USER}/"
        books = [MAIN_BOOK, SECOND_BOOK] if second_book else [MAIN_BOOK]
        command = lambda port: [*radicale_command(), "-C", config,
                                "--server-hosts", f"{LOOPBACK}:{port}"]
    else:
        # --defaults makes /user/contacts/addressbook/; a second book goes beside it.
        home = "/user/contacts/"
        books = [("addressbook", "addressbook")] + ([SECOND_BOOK] if second_book else [])
        data = os.path.join(folder, "data")
        command = lambda port: ["xandikos", "--defaults", "-d", data, "-l", LOOPBACK,
                                "-p", str(port)]
    scheme = "https" if kind == "radicale-tls" else "http"

    for _ in range(PORT_ATTEMPTS):
        port = free_port()
        process, log_file = launch(command(port), folder)
        url = f"{scheme}://{LOOPBACK}:{port}/"
        book_urls = [{"url": f"{url}{home.lstrip('/')}{path}/", "displayname": name}
                     for path, name in books]
        server = Server(url=url, addressbook_url=book_urls[0]["url"], addressbooks=book_urls,
                        pid=process.pid, log_file=log_file, **fields)
        server.process = process
        if wait_until_answering(server, process):
            break
    else:
        raise ServerError(f"{kind} ended at every start:\n" + log_tail(log_file))

    try:
        made_by_server = 1 if kind == "xandikos" else 0
        for book in book_urls[made_by_server:]:
            make_addressbook(server, book["url"], book["displayname"])
    except BaseException:
        server.stop()
        raise
    return server


# Helpers for the tests: cards in an address book.

def card_url(server, name, book=None):
    return urllib.parse.urljoin(book or server.addressbook_url, urllib.parse.quote(name))


def put_card(server, name, text, book=None, etag=None):
    """Puts a card as NAME (e.g. "UID.vcf") into the address book: a new one when etag is
    None (If-None-Match: *), else a change of the card with that ETag. Gives the href and
    the server's ETag (None when the server sent none)."""
    url = card_url(server, name, book)
    headers = {"Content-Type": CARD_TYPE}
    headers["If-Match" if etag else "If-None-Match"] = etag or "*"
    answer = server.request("PUT", url, text, headers)
    if answer.status not in (200, 201, 204):
        raise ServerError(f"PUT {url} answered {answer.status}: {answer.body[:500]!r}")
    return urllib.parse.urlsplit(url).path, answer.etag


def _propfind_body(*props):
    inner = "".join(f"<D:{p}/>" for p in props)
    return f'<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop>{inner}' \
           "</D:prop></D:propfind>"


def _multistatus(answer, what):
    if answer.status != 207:
        raise ServerError(f"{what} answered {answer.status}: {answer.body[:500]!r}")
    return ElementTree.fromstring(answer.body)


def list_cards(server, book=None):
    """Every card of the address book: {href (path): ETag}."""
    book = book or server.addressbook_url
    answer = server.request("PROPFIND", book, _propfind_body("getetag", "resourcetype"),
                            {"Depth": "1", "Content-Type": "application/xml"})
    cards = {}
    for response in _multistatus(answer, "PROPFIND " + book).iter(f"{{{DAV}}}response"):
        href = urllib.parse.unquote(response.findtext(f"{{{DAV}}}href"))
        if response.find(f".//{{{DAV}}}resourcetype/{{{DAV}}}collection") is not None:
            continue
        cards[href] = response.findtext(f".//{{{DAV}}}getetag")
    return cards


def get_card(server, href):
    """The card's text and ETag; None when there is no such card."""
    answer = server.request("GET", href)
    if answer.status == 404:
        return None
    if answer.status != 200:
        raise ServerError(f"GET {href} answered {answer.status}")
    return answer.body.decode("utf-8"), answer.etag


def delete_card(server, href, etag=None):
    answer = server.request("DELETE", href, headers={"If-Match": etag} if etag else {})
    if answer.status not in (200, 204):
        raise ServerError(f"DELETE {href} answered {answer.status}")


def sync_collection(server, token="", book=None):
    """One sync-collection report: (the new sync token, {href: ETag or None when deleted})."""
    book = book or server.addressbook_url
    body = ('<?xml version="1.0" encoding="utf-8"?><D:sync-collection xmlns:D="DAV:">'
            f"<D:sync-token>{token}</D:sync-token><D:sync-level>1</D:sync-level>"
            "<D:prop><D:getetag/></D:prop></D:sync-collection>")
    answer = server.request("REPORT", book, body, {"Content-Type": "application/xml"})
    root = _multistatus(answer, "sync-collection " + book)
    changes = {}
    for response in root.iter(f"{{{DAV}}}response"):
        href = urllib.parse.unquote(response.findtext(f"{{{DAV}}}href"))
        status = response.findtext(f"{{{DAV}}}status") or ""
        changes[href] = None if " 404" in status else response.findtext(f".//{{{DAV}}}getetag")
    return root.findtext(f"{{{DAV}}}sync-token"), changes


def split_cards(text):
    """The cards of a .vcf text, each from BEGIN:VCARD to END:VCARD with its line ends."""
    cards, current = [], []
    for line in text.splitlines(keepends=True):
        if line.upper().startswith("BEGIN:VCARD"):
            current = []
        current.append(line)
        if line.upper().startswith("END:VCARD"):
            cards.append("".join(current))
    return cards


def card_uid(text):
    for line in text.splitlines():
        if line.upper().startswith("UID:"):
            return line[4:].strip()
    raise ServerError("a card without UID: " + text[:200])


def card_file_name(text):
    """A name for the card made from its UID with nothing but letters, digits, dot, hyphen
    and underscore: Xandikos 0.2.8 answers a name with a colon (urn:uuid:...) with an href
    that is no path, and multiget then finds no such card."""
    return re.sub(r"[^A-Za-z0-9._-]", "-", card_uid(text)).lstrip(".") + ".vcf"


def fill_addressbook(server, cards, book=None):
    """Puts many cards into an address book of a server that serves nothing meanwhile.
    Radicale gets them in its own storage layout, one file per card, because 10,000 PUTs
    take it minutes; Xandikos keeps its cards in git, so it gets one PUT each."""
    book = book or server.addressbook_url
    if not server.kind.startswith("radicale"):
        for text in cards:
            put_card(server, card_file_name(text), text, book)
        return
    path = urllib.parse.unquote(urllib.parse.urlsplit(book).path).strip("/")
    folder = os.path.join(server.folder, "collections", "collection-root", *path.split("/"))
    if not os.path.isfile(os.path.join(folder, ".Radicale.props")):
        raise ServerError(f"{book} is not an address book in {server.folder}")
    for text in cards:
        with open(os.path.join(folder, card_file_name(text)), "w", encoding="utf-8",
                  newline="") as f:
            f.write(text)


def main(argv):
    parser = argparse.ArgumentParser(description="Starts a CardDAV server on 127.0.0.1 for "
                                     "the sync tests and writes DIR/server.json.")
    parser.add_argument("kind", choices=KINDS)
    parser.add_argument("folder", metavar="DIR")
    parser.add_argument("--second-book", action="store_true",
                        help="make a second address book beside the first")
    args = parser.parse_args(argv)

    stopping = []
    def stop_on_signal(signum, _frame):
        stopping.append(signum)
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)

    try:
        server = start(args.kind, args.folder, args.second_book)
    except ServerError as error:
        print(f"servers.py: {error}", file=sys.stderr)
        return 1
    with server:
        description = os.path.join(server.folder, "server.json")
        # Written whole under another name first, so that a reader never sees half of it.
        with open(description + ".new", "w", encoding="utf-8") as f:
            json.dump(server.description(), f, indent=2)
        os.replace(description + ".new", description)
        while not stopping and server.process.poll() is None:
            time.sleep(0.2)
        if not stopping:
            print(f"servers.py: {server.kind} ended by itself:\n" + log_tail(server.log_file),
                  file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

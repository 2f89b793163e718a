#!/usr/bin/env python3
"""The servers and the peer client that the sync tests stand on: what a test relies on when
it starts one (the description it reads, the password kept out of every other file, TLS that
a client without the CA refuses, nothing left running after SIGTERM, no address but the
loopback)."""

import hashlib
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

# The source tree stays clean: no __pycache__ beside the modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
import vdirsyncer_peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CARD = ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:harness-1\r\nN:Müller;Anna;;;\r\nFN:Anna Müller\r\n"
        "ADR;TYPE=home:;;Hauptstraße 12a;Köln;;50667;\r\nEND:VCARD\r\n")


def port_open(url):
    parts = urllib.parse.urlsplit(url)
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex((parts.hostname, parts.port)) == 0


def wait_for_file(path, process, seconds=servers.START_SECONDS + 10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return os.path.exists(path)


class CommandLineTest(unittest.TestCase):
    def test_each_kind_describes_itself_and_ends_on_sigterm(self):
        for kind in servers.KINDS:
            with self.subTest(kind=kind), tempfile.TemporaryDirectory() as folder:
                harness = subprocess.Popen([sys.executable, os.path.join(HERE, "servers.py"),
                                            kind, folder, "--second-book"])
                try:
                    description_file = os.path.join(folder, "server.json")
                    self.assertTrue(wait_for_file(description_file, harness))
                    server = servers.Server.load(description_file)
                    self.assertEqual(urllib.parse.urlsplit(server.url).hostname, "127.0.0.1")
                    self.assertEqual(len(server.addressbooks), 2)
                    for book in server.addressbooks:
                        self.assertEqual(servers.list_cards(server, book["url"]), {})
                    href, _ = servers.put_card(server, "harness-1.vcf", CARD)
                    self.assertIn(href, servers.list_cards(server))
                    self.assertEqual(servers.list_cards(server, server.addressbooks[1]["url"]),
                                     {})
                finally:
                    harness.send_signal(signal.SIGTERM)
                    self.assertEqual(harness.wait(servers.STOP_SECONDS * 3), 0)
                with self.assertRaises(ProcessLookupError):
                    os.kill(server.pid, 0)
                self.assertFalse(port_open(server.url))


class RadicaleTest(unittest.TestCase):
    def test_password_is_needed_and_kept_out_of_every_other_file(self):
        with tempfile.TemporaryDirectory() as folder, servers.start("radicale", folder) as s:
            password = s.password()
            self.assertGreaterEqual(len(password), 24)
            self.assertEqual(os.stat(s.password_file).st_mode & 0o777, 0o600)
            wrong = servers.Server(**s.description())
            wrong.password = lambda: password[:-1]
            cases = [("right password", s, True, 207), ("wrong password", wrong, True, 401),
                     ("no credentials", s, False, 401)]
            for name, client, authenticate, status in cases:
                with self.subTest(name):
                    answer = client.request("PROPFIND", s.addressbook_url, headers={"Depth": "0"},
                                            authenticate=authenticate)
                    self.assertEqual(answer.status, status)
            s.stop()
            for root, _, files in os.walk(folder):
                for name in files:
                    path = os.path.join(root, name)
                    if path != s.password_file:
                        with open(path, "rb") as f:
                            self.assertNotIn(password.encode(), f.read(), path)

    def test_tls_is_trusted_only_with_the_ca_file_and_shows_the_described_certificate(self):
        with tempfile.TemporaryDirectory() as folder, servers.start("radicale-tls", folder) as s:
            parts = urllib.parse.urlsplit(s.url)
            self.assertEqual(parts.scheme, "https")
            untrusting = servers.Server(**{**s.description(), "ca_file": ""})
            with self.assertRaises(OSError) as refused:
                untrusting.request("OPTIONS", s.url)
            self.assertIn("CERTIFICATE_VERIFY_FAILED", str(refused.exception))
            self.assertEqual(s.request("PROPFIND", s.addressbook_url,
                                       headers={"Depth": "0"}).status, 207)
            presented = ssl.get_server_certificate((parts.hostname, parts.port))
            digest = hashlib.sha256(ssl.PEM_cert_to_DER_cert(presented)).hexdigest()
            self.assertEqual(s.fingerprint_sha256.replace(":", "").lower(), digest)


class HelpersTest(unittest.TestCase):
    def test_requests_to_any_other_host_are_refused_before_they_are_made(self):
        description = {"kind": "radicale", "folder": "/nonexistent", "url": "http://127.0.0.1:9/",
                       "addressbook_url": "http://127.0.0.1:9/a/", "addressbooks": []}
        s = servers.Server(**description)
        for url in ["http://localhost:9/", "http://10.0.0.1/a/", "https://example.org/",
                    "http://127.0.0.1.example.org/", "//192.168.0.1/x"]:
            with self.subTest(url=url), self.assertRaises(servers.ServerError):
                s.request("GET", url)

    def test_cards_are_put_changed_only_with_their_etag_and_deleted(self):
        for kind in ("radicale", "xandikos"):
            with self.subTest(kind=kind), tempfile.TemporaryDirectory() as folder, \
                    servers.start(kind, folder) as s:
                href, _ = servers.put_card(s, "harness-1.vcf", CARD)
                text, etag = servers.get_card(s, href)
                self.assertIn("UID:harness-1", text)
                with self.assertRaises(servers.ServerError):
                    servers.put_card(s, "harness-1.vcf", CARD)  # exists: If-None-Match fails
                with self.assertRaises(servers.ServerError):
                    servers.put_card(s, "harness-1.vcf", CARD.replace("Anna", "Anne"),
                                     etag='"not-its-etag"')
                servers.put_card(s, "harness-1.vcf", CARD.replace("Anna", "Anne"), etag=etag)
                self.assertIn("Anne", servers.get_card(s, href)[0])
                token, changes = servers.sync_collection(s)
                self.assertEqual(list(changes), [href])
                servers.delete_card(s, href)
                self.assertIsNone(servers.get_card(s, href))
                self.assertEqual(servers.sync_collection(s, token)[1], {href: None})


    def test_an_address_book_is_filled_at_once_and_the_server_serves_every_card(self):
        # UIDs as our export writes them: a colon in a card's name confuses Xandikos.
        cards = servers.split_cards("".join(CARD.replace("harness-1", f"urn:uuid:fill-{i}")
                                            for i in range(5)))
        self.assertEqual(len(cards), 5)
        for kind in ("radicale", "xandikos"):
            with self.subTest(kind=kind), tempfile.TemporaryDirectory() as folder, \
                    servers.start(kind, folder, second_book=True) as s:
                second = s.addressbooks[1]["url"]
                servers.fill_addressbook(s, cards, second)
                listed = servers.list_cards(s, second)
                self.assertEqual(len(listed), 5)
                self.assertEqual(servers.list_cards(s), {})
                texts = [servers.get_card(s, href)[0] for href in sorted(listed)]
                self.assertEqual([servers.card_uid(t) for t in texts],
                                 [f"urn:uuid:fill-{i}" for i in range(5)])


class PeerTest(unittest.TestCase):
    def test_vdirsyncer_brings_cards_both_ways_over_tls_with_the_password_file(self):
        with tempfile.TemporaryDirectory() as folder, \
                servers.start("radicale-tls", os.path.join(folder, "server")) as s:
            href, _ = servers.put_card(s, "harness-1.vcf", CARD)
            peer = vdirsyncer_peer.VdirsyncerPeer(s, os.path.join(folder, "peer"))
            peer.sync()
            name = peer.find_card("UID:harness-1")
            self.assertIn("Hauptstraße 12a", peer.cards()[name])
            peer.write_card(name, peer.cards()[name].replace("Anna", "Anne"))
            peer.sync()
            self.assertIn("N:Müller;Anne;;;", servers.get_card(s, href)[0])
            with open(peer.config_file, encoding="utf-8") as f:
                self.assertNotIn(s.password(), f.read())


if __name__ == "__main__":
    unittest.main()

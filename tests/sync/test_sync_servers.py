#!/usr/bin/env python3
"""`kalvo sync` as a user runs it, against Radicale (with a password, and over TLS) and
Xandikos started on 127.0.0.1, with vdirsyncer as another client of the same address book.

The program is $KALVO; an empty table is made by $KALVO_GENERATE (the benchmarks' generator,
with 0 records). Records are read and changed with sqlite3, as another program may do it:
only unindexed fields are changed that way, so that no sort key goes stale. Every run of the
program and of vdirsyncer is bounded in time, and every server is stopped with its test."""

import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

# The source tree stays clean: no __pycache__ beside the modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
import vdirsyncer_peer  # noqa: E402

KALVO = os.environ.get("KALVO", "")
KALVO_GENERATE = os.environ.get("KALVO_GENERATE", "")
RUN_SECONDS = 120  # one run of the program

FIELDS = ("Name", "Firstname", "Address", "Housenumber", "Postalcode", "City", "Telephone",
          "Mobile", "Fax", "E-Mail", "Website")


def card(uid, name, first, street="Hauptstraße", number="12a", postal="50667", city="Köln",
         tel="", mobile="", email="", extra=(), version="3.0"):
    """A card as a phone or another client would send it; extra lines go before END."""
    lines = ["BEGIN:VCARD", f"VERSION:{version}", f"UID:{uid}", f"N:{name};{first};;;",
             f"FN:{first} {name}"]
    if street or postal or city:
        lines.append(f"ADR;TYPE=home:;;{street} {number}".rstrip() + f";{city};;{postal};")
    if tel:
        lines.append(f"TEL;TYPE=home:{tel}")
    if mobile:
        lines.append(f"TEL;TYPE=cell:{mobile}")
    if email:
        lines.append(f"EMAIL;TYPE=home:{email}")
    lines += list(extra) + ["END:VCARD"]
    return "\r\n".join(lines) + "\r\n"


def unfolded_lines(text):
    """The card's content lines, folding undone, line ends of any kind."""
    text = re.sub(r"\r?\n[ \t]", "", text.replace("\r\n", "\n"))
    return [line for line in text.split("\n") if line]


# The properties that the table does not map, in both versions: a photo, a birthday, a
# second number, a note, a label with its group and a property of another program.
OTHER_PROPERTIES = {
    "3.0": ["TEL;TYPE=work:+49 221 555 0102", "BDAY:1980-04-01", "NOTE:Kennt Bernd vom Chor",
            "item1.X-ABLabel:Schwester", "item1.X-ABRELATEDNAMES:Berta Müller",
            "X-PHONE-APP-ID:4711-ab", "PHOTO;ENCODING=b;TYPE=JPEG:" + "/9j/4AAQSkZJRgABAQ" * 20],
    "4.0": ["TEL;TYPE=work;VALUE=uri:tel:+49-221-555-0102", "BDAY:19800401",
            "NOTE:Kennt Bernd vom Chor", "item1.X-ABLabel:Schwester",
            "X-PHONE-APP-ID:4711-ab",
            "PHOTO:data:image/jpeg;base64," + "/9j/4AAQSkZJRgABAQ" * 20],
}


class SyncTestCase(unittest.TestCase):
    """A server of the class's kind, an empty table in a folder of its own, and the program
    run there."""

    kind = "radicale"
    second_book = False

    def setUp(self):
        if not KALVO or not KALVO_GENERATE:
            self.skipTest("KALVO and KALVO_GENERATE name the program and the generator")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.server = self.start_server(os.path.join(self.scratch, "server"))
        self.addCleanup(self.server.stop)
        self.work = os.path.join(self.scratch, "work")
        os.makedirs(self.work)
        subprocess.run([KALVO_GENERATE, self.work, "0"], check=True, capture_output=True,
                       timeout=RUN_SECONDS)
        self.data_file = os.path.join(self.work, "mvkdata", "Kalvo2.db")

    def start_server(self, folder):
        return servers.start(self.kind, folder, self.second_book)

    # The program.

    def kalvo(self, *args, expect=0):
        env = {k: v for k, v in os.environ.items()
               if "proxy" not in k.lower() and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([KALVO, *args], cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=RUN_SECONDS)
        if expect is not None:
            self.assertEqual(run.returncode, expect, f"kalvo {' '.join(args)}\nstdout:\n"
                             f"{run.stdout}\nstderr:\n{run.stderr}")
        self.assertNoPassword(run.stdout + run.stderr)
        return run

    def account_options(self, url=None, server=None):
        server = server or self.server
        options = ["--url", url or server.addressbook_url]
        if server.user:
            options += ["--user", server.user, "--password-command", server.password_command()]
        if server.ca_file:
            options += ["--ca-file", server.ca_file]
        return options

    def sync(self, *args, expect=0, first=False):
        return self.kalvo("sync", *(self.account_options() if first else []), *args,
                          expect=expect)

    def assertNoPassword(self, text):
        if self.server.user:
            self.assertNotIn(self.server.password(), text)

    def assertOneErrorLine(self, run):
        self.assertEqual(len(run.stderr.strip().splitlines()), 1, run.stderr)

    # The table, read and written as another program does it.

    def records(self):
        with sqlite3.connect(self.data_file) as db:
            columns = ", ".join(f'"{f}"' for f in ("Number",) + FIELDS)
            rows = db.execute(f"SELECT {columns} FROM Kalvo2 ORDER BY Number").fetchall()
        return [dict(zip(("Number",) + FIELDS, (v or "" for v in row))) for row in rows]

    def record(self, name, first):
        found = [r for r in self.records() if r["Name"] == name and r["Firstname"] == first]
        self.assertEqual(len(found), 1, f"{first} {name} in {self.records()}")
        return found[0]

    def change_here(self, number, field, value):
        with sqlite3.connect(self.data_file) as db:
            db.execute(f'UPDATE Kalvo2 SET "{field}" = ? WHERE Number = ?', (value, number))

    def delete_here(self, number):
        with sqlite3.connect(self.data_file) as db:
            db.execute("DELETE FROM Kalvo2 WHERE Number = ?", (number,))

    def import_cards(self, *cards):
        path = os.path.join(self.scratch, "import.vcf")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write("".join(cards))
        self.kalvo("import", path)

    # The server.

    def put(self, uid, text, book=None):
        return servers.put_card(self.server, uid + ".vcf", text, book)[0]

    def server_cards(self, book=None):
        """{UID: card text} of every card in the address book."""
        found = {}
        for href in servers.list_cards(self.server, book):
            text = servers.get_card(self.server, href)[0]
            uid = next(line[4:] for line in unfolded_lines(text) if line.startswith("UID:"))
            self.assertNotIn(uid, found, "two cards with one UID")
            found[uid] = text
        return found

    def server_card(self, uid):
        for href in servers.list_cards(self.server):
            text, etag = servers.get_card(self.server, href)
            if f"UID:{uid}" in unfolded_lines(text):
                return href, text, etag
        self.fail(f"no card {uid} on the server")


class MainPaths:
    """What every server must do; mixed into a test case per server."""

    def test_first_sync_brings_every_card_into_the_empty_table(self):
        cases = [
            ("anna", card("anna", "Müller", "Anna", tel="0221 111", mobile="0170 222",
                          email="anna@example.org"),
             {"Address": "Hauptstraße", "Housenumber": "12a", "Postalcode": "50667",
              "City": "Köln", "Telephone": "0221 111", "Mobile": "0170 222",
              "E-Mail": "anna@example.org"}),
            ("jens", card("jens", "van der Berg", "Jens", street="Am Markt", number="",
                          postal="01067", city="Dresden", version="4.0"),
             {"Address": "Am Markt", "Postalcode": "01067", "City": "Dresden"}),
            ("zoe", card("zoe", "Groß", "Zoë", street="Weg", number="114-116",
                         postal="20095", city="Hamburg", extra=["URL:https://zoe.example"]),
             {"Address": "Weg", "Housenumber": "114-116", "Website": "https://zoe.example"}),
        ]
        for uid, text, _ in cases:
            self.put(uid, text)
        self.sync(first=True)
        self.assertEqual(len(self.records()), len(cases))
        for uid, text, fields in cases:
            with self.subTest(uid):
                name = next(l[2:].split(";") for l in unfolded_lines(text) if l.startswith("N:"))
                got = self.record(name[0], name[1])
                for field, value in fields.items():
                    self.assertEqual(got[field], value, field)
        self.assertEqual(sorted(self.server_cards()), sorted(uid for uid, _, _ in cases))

    def test_first_sync_both_ways_links_equal_records_and_sends_the_others(self):
        self.put("same", card("same", "Schmidt", "Petra", tel="030 123"))
        self.put("server-only", card("server-only", "Weiß", "Ute"))
        self.import_cards(card("x1", "Schmidt", "Petra", tel="030 123"),
                          card("x2", "Öztürk", "Ali", postal="80331", city="München"))
        linked = self.server_card("same")
        self.sync(first=True)
        names = sorted((r["Name"], r["Firstname"]) for r in self.records())
        self.assertEqual(names, [("Schmidt", "Petra"), ("Weiß", "Ute"), ("Öztürk", "Ali")])
        on_server = self.server_cards()
        self.assertEqual(len(on_server), 3, on_server)
        # The equal pair is linked: its card is neither written nor sent a second time.
        self.assertEqual(self.server_card("same"), linked)
        sent = [text for uid, text in on_server.items() if "Öztürk" in text]
        self.assertEqual(len(sent), 1)
        self.assertIn("80331", sent[0])
        # A second sync finds everything in step and writes nothing.
        etags = servers.list_cards(self.server)
        self.sync()
        self.assertEqual(servers.list_cards(self.server), etags)
        self.assertEqual(len(self.records()), 3)

    def test_a_change_here_changes_only_its_property_and_keeps_every_other(self):
        for version in ("3.0", "4.0"):
            with self.subTest(version=version):
                uid = "keep-" + version.replace(".", "")
                self.put(uid, card(uid, "Krüger", "Eva" + version[0], tel="0221 111",
                                   extra=OTHER_PROPERTIES[version], version=version))
        self.sync(first=True)
        before = {uid: self.server_card(uid)[1] for uid in ("keep-30", "keep-40")}
        for version in ("3.0", "4.0"):
            with self.subTest(version=version):
                self.change_here(self.record("Krüger", "Eva" + version[0])["Number"],
                                 "Telephone", "0221 999")
        self.sync()
        for uid, old in before.items():
            with self.subTest(uid=uid):
                new = self.server_card(uid)[1]
                gone = [l for l in unfolded_lines(old) if l not in unfolded_lines(new)]
                came = [l for l in unfolded_lines(new) if l not in unfolded_lines(old)]
                self.assertEqual(len(gone), 1, gone)
                self.assertIn("0221 111", gone[0])
                self.assertEqual(len(came), 1, came)
                self.assertTrue(came[0].startswith(gone[0].split(":")[0]), came)
                self.assertIn("0221", came[0])
                self.assertIn("999", came[0])

    def test_deletions_reach_the_other_side(self):
        for uid, name in [("gone-there", "Adler"), ("gone-here", "Bauer"), ("stays", "Claus")]:
            self.put(uid, card(uid, name, "Kim"))
        self.sync(first=True)
        servers.delete_card(self.server, self.server_card("gone-there")[0])
        self.delete_here(self.record("Bauer", "Kim")["Number"])
        self.sync()
        self.assertEqual([r["Name"] for r in self.records()], ["Claus"])
        self.assertEqual(sorted(self.server_cards()), ["stays"])

    def test_a_deletion_loses_to_a_change_on_the_other_side(self):
        self.put("changed-here", card("changed-here", "Dorn", "Lea", tel="040 1"))
        self.put("changed-there", card("changed-there", "Engel", "Max", tel="040 2"))
        self.sync(first=True)
        # Deleted on the server, changed here: the card is sent again.
        servers.delete_card(self.server, self.server_card("changed-here")[0])
        self.change_here(self.record("Dorn", "Lea")["Number"], "Telephone", "040 10")
        # Deleted here, changed on the server: the record comes back with the server's card.
        self.delete_here(self.record("Engel", "Max")["Number"])
        href, text, etag = self.server_card("changed-there")
        servers.put_card(self.server, href.rsplit("/", 1)[1],
                         text.replace("040 2", "040 20"), etag=etag)
        self.sync()
        self.assertEqual(self.record("Dorn", "Lea")["Telephone"], "040 10")
        self.assertEqual(self.record("Engel", "Max")["Telephone"], "040 20")
        self.assertEqual(len(self.server_cards()), 2)
        self.assertIn("040 10", "".join(self.server_cards().values()))

    def test_a_change_in_another_client_reaches_the_table_and_back(self):
        self.put("peer", card("peer", "Fischer", "Ida", tel="089 1"))
        self.sync(first=True)
        peer = vdirsyncer_peer.VdirsyncerPeer(self.server, os.path.join(self.scratch, "peer"))
        peer.sync()
        name = peer.find_card("UID:peer")
        text = peer.cards()[name].replace("089 1", "089 2")
        text = text.replace("END:VCARD", "NOTE:vom Telefon\r\nX-PEER-ONLY:ja\r\nEND:VCARD")
        peer.write_card(name, text)
        peer.sync()
        self.sync()
        number = self.record("Fischer", "Ida")["Number"]
        self.assertEqual(self.record("Fischer", "Ida")["Telephone"], "089 2")
        self.change_here(number, "E-Mail", "ida@example.org")
        self.sync()
        peer.sync()
        back = unfolded_lines(peer.cards()[name])
        self.assertTrue(any("ida@example.org" in line for line in back), back)
        for kept in ("NOTE:vom Telefon", "X-PEER-ONLY:ja"):
            self.assertIn(kept, back)
        self.assertTrue(any("089 2" in line for line in back), back)


class RadicaleSyncTest(MainPaths, SyncTestCase):
    kind = "radicale"

    def test_the_address_book_is_found_from_any_address_above_it(self):
        self.put("found", card("found", "Gärtner", "Jo"))
        home = self.server.addressbook_url.rsplit("/", 2)[0] + "/"
        for url in (self.server.url, home, self.server.addressbook_url):
            with self.subTest(url=url):
                self.kalvo("sync", *self.account_options(url))
                # After --forget the next first sync links the record with its card again.
                self.assertEqual([r["Name"] for r in self.records()], ["Gärtner"])
                self.assertEqual(len(self.server_cards()), 1)
                self.kalvo("sync", "--forget")

    def test_the_account_is_kept_and_another_one_is_refused(self):
        self.put("kept", card("kept", "Hahn", "Uwe"))
        self.sync(first=True)
        self.put("later", card("later", "Igel", "Bea"))
        self.sync()  # the stored account, no options
        self.assertEqual(sorted(r["Name"] for r in self.records()), ["Hahn", "Igel"])
        other = self.server.url + "somebody-else/contacts/"
        run = self.kalvo("sync", "--url", other, expect=2)
        self.assertOneErrorLine(run)
        self.kalvo("sync", "--forget")
        self.assertEqual(len(self.records()), 2)
        with open(self.data_file, "rb") as f:
            self.assertNotIn(self.server.password().encode(), f.read())

    def test_the_wipe_guard_stops_a_sync_that_would_empty_either_side(self):
        for uid, name in [("w1", "Jahn"), ("w2", "Kehl")]:
            self.put(uid, card(uid, name, "Ole"))
        self.sync(first=True)
        # Every card gone from the server: nothing deleted here without --force-delete.
        etags = servers.list_cards(self.server)
        for href in etags:
            servers.delete_card(self.server, href)
        self.assertOneErrorLine(self.sync(expect=2))
        self.assertEqual(len(self.records()), 2)
        self.sync("--force-delete")
        self.assertEqual(self.records(), [])

    def test_the_wipe_guard_stops_a_sync_after_every_record_was_deleted_here(self):
        for uid, name in [("w1", "Lenz"), ("w2", "Mohr")]:
            self.put(uid, card(uid, name, "Pia"))
        self.sync(first=True)
        for record in self.records():
            self.delete_here(record["Number"])
        self.assertOneErrorLine(self.sync(expect=2))
        self.assertEqual(sorted(self.server_cards()), ["w1", "w2"])
        self.sync("--force-delete")
        self.assertEqual(self.server_cards(), {})

    def test_a_field_changed_on_both_sides_is_a_conflict_reported_and_kept(self):
        self.put("both", card("both", "Nagel", "Rita", tel="0711 1"))
        self.sync(first=True)
        self.change_here(self.record("Nagel", "Rita")["Number"], "Telephone", "0711 here")
        href, text, etag = self.server_card("both")
        servers.put_card(self.server, href.rsplit("/", 1)[1], text.replace("0711 1", "0711 there"),
                         etag=etag)
        run = self.sync(expect=1)
        lines = [l for l in run.stdout.splitlines() if "0711 here" in l]
        self.assertEqual(len(lines), 1, run.stdout)
        for word in ("Nagel", "Telephone", "0711 there"):
            self.assertIn(word, lines[0])
        self.assertEqual(self.record("Nagel", "Rita")["Telephone"], "0711 there")
        self.sync("--prefer", "local")
        self.assertEqual(self.record("Nagel", "Rita")["Telephone"], "0711 here")
        self.assertIn("0711 here", self.server_card("both")[1])

    def test_a_card_the_table_cannot_hold_is_reported_and_left_alone(self):
        cases = [("no-postal", card("no-postal", "Otto", "Sven", postal="")),
                 ("no-city", card("no-city", "Pohl", "Tina", city="")),
                 ("too-long", card("too-long", "L" + "ä" * 30, "Udo"))]
        for uid, text in cases:
            self.put(uid, text)
        self.put("fine", card("fine", "Quast", "Vera"))
        etags = servers.list_cards(self.server)
        run = self.sync(first=True)
        self.assertEqual([r["Name"] for r in self.records()], ["Quast"])
        for uid, text in cases:
            with self.subTest(uid):
                href = self.server_card(uid)[0]
                named = [l for l in run.stdout.splitlines()
                         if uid in l or href in l or unfolded_lines(text)[4][3:] in l]
                self.assertEqual(len(named), 1, run.stdout)
        self.sync()
        self.assertEqual(servers.list_cards(self.server), etags)

    def test_a_wrong_password_stops_the_sync_with_one_line(self):
        wrong_file = os.path.join(self.scratch, "wrong-password")
        servers.write_private(wrong_file, self.server.password()[::-1] + "\n")
        self.put("locked", card("locked", "Rau", "Willi"))
        run = self.kalvo("sync", "--url", self.server.addressbook_url, "--user",
                         self.server.user, "--password-command", "cat " + wrong_file, expect=2)
        self.assertOneErrorLine(run)
        self.assertNotIn(self.server.password()[::-1], run.stdout + run.stderr)
        self.assertEqual(self.records(), [])

    def test_no_credentials_are_sent_without_a_user(self):
        run = self.kalvo("sync", "--url", self.server.addressbook_url, expect=2)
        self.assertOneErrorLine(run)


class SeveralBooksTest(SyncTestCase):
    kind = "radicale"
    second_book = True

    def test_several_books_are_listed_until_one_is_chosen(self):
        work_book = self.server.addressbooks[1]["url"]
        self.put("office", card("office", "Stein", "Xaver"), book=work_book)
        run = self.kalvo("sync", *self.account_options(self.server.url), expect=2)
        for book in self.server.addressbooks:
            self.assertIn(book["displayname"], run.stdout + run.stderr)
        self.assertEqual(self.records(), [])
        self.kalvo("sync", *self.account_options(self.server.url), "--addressbook", "Work")
        self.assertEqual([r["Name"] for r in self.records()], ["Stein"])


class TlsSyncTest(SyncTestCase):
    kind = "radicale-tls"

    def test_the_certificate_is_checked_before_anything_is_sent(self):
        self.import_cards(card("mine", "Thiel", "Yvonne"))
        options = self.account_options()
        without_ca = options[:options.index("--ca-file")]
        run = self.kalvo("sync", *without_ca, expect=2)
        self.assertOneErrorLine(run)
        fingerprint = self.server.fingerprint_sha256.replace(":", "").lower()
        self.assertIn(fingerprint, run.stderr.replace(":", "").lower())
        self.assertEqual(self.server_cards(), {})
        self.kalvo("sync", *options)
        self.assertEqual(len(self.server_cards()), 1)


class XandikosSyncTest(MainPaths, SyncTestCase):
    kind = "xandikos"


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""`kalvo sync` against failing and odd servers: the tests' own stub (stub/dav_stub.py) on
127.0.0.1 with its faults switched on, and a Radicale whose client is killed mid-sync.

Each case ends in step, or in one clear line on stderr with exit status 2 and the table as the
last commit left it: never a crash, a hang, a partly written record or a duplicate."""

import base64
import json
import os
import signal
import sqlite3
import subprocess
import sys
import time
import unittest
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from test_sync_servers import KALVO, SyncTestCase, card  # noqa: E402

BOOK = servers.STUB_BOOK


class StubSyncTestCase(SyncTestCase):
    kind = "stub"

    def start_server(self, folder):
        return servers.StubServer(folder)

    def people(self, count):
        for i in range(count):
            self.put(f"p{i}", card(f"p{i}", f"Person{i:03}", "Eva", city="Bonn", postal="53111"))

    def requests(self, method=None):
        """The requests that carried the credentials (the first of a run is sent without them
        and answered 401)."""
        return [r for r in self.server.log()
                if r["authorization"] and (method is None or r["method"] == method)]


class ServerFaultTest(StubSyncTestCase):

    def test_a_few_failing_answers_are_retried_and_the_sync_ends_in_step(self):
        self.people(3)
        for status in (500, 503, 507):
            with self.subTest(status):
                self.server.control(fail_status=status, fail_count=1)
                self.sync(first=not self.records())
                self.assertEqual(len(self.records()), 3)

    def test_a_server_that_keeps_failing_stops_the_sync_and_changes_nothing(self):
        self.people(3)
        self.server.control(fail_status=503, fail_count=100)
        run = self.sync(first=True, expect=2)
        self.assertOneErrorLine(run)
        self.assertIn("503", run.stderr)
        self.assertEqual(self.records(), [])

    def test_broken_answers_end_in_one_line_and_store_nothing(self):
        self.people(3)
        for spoilt in ("truncate", "corrupt"):
            with self.subTest(spoilt):
                self.server.control(reset=True, xml=spoilt)
                run = self.sync(first=True, expect=2)
                self.assertOneErrorLine(run)
                self.assertEqual(self.records(), [])
        self.server.control(reset=True)
        self.sync(first=True)
        self.assertEqual(len(self.records()), 3)

    def test_a_server_without_sync_collection_is_listed_instead_without_looping(self):
        for refusal in ("501", "403"):
            with self.subTest(refusal):
                self.server.control(reset=True, sync=refusal)
                self.people(2)
                self.sync(first=True)
                self.assertEqual(len(self.records()), 2)
                # The next sync lists again and sees a change; it never asks in a loop.
                before = len(self.requests())
                self.put("late", card("late", "Spät", "Lea", postal="10115", city="Berlin"))
                self.sync()
                self.assertEqual(len(self.records()), 3)
                self.assertLess(len(self.requests()) - before, 12)
                self.kalvo("sync", "--forget")
                with sqlite3.connect(self.data_file) as db:
                    db.execute("DELETE FROM Kalvo2")
                for href in servers.list_cards(self.server):
                    servers.delete_card(self.server, href)

    def test_a_truncated_list_of_changes_is_asked_for_again(self):
        self.people(7)
        self.server.control(sync_limit=3)
        self.sync(first=True)
        self.assertEqual(len(self.records()), 7)

    def test_a_write_refused_as_changed_meanwhile_is_merged_and_written_again(self):
        self.people(1)
        self.sync(first=True)
        number = self.records()[0]["Number"]
        self.change_here(number, "Telephone", "0228 12345")
        self.server.control(fail_writes_412=1)
        before = len(self.requests("PUT"))
        self.sync()
        puts = self.requests("PUT")[before:]
        self.assertEqual(len(puts), 2)
        self.assertTrue(all(p["if_match"] for p in puts))
        _, text, _ = self.server_card("p0")
        self.assertIn("0228 12345", text)
        # Nothing is left to send.
        before = len(self.requests("PUT"))
        self.sync()
        self.assertEqual(len(self.requests("PUT")), before)

    def test_a_write_refused_again_and_again_is_tried_a_bounded_number_of_times(self):
        self.people(1)
        self.sync(first=True)
        number = self.records()[0]["Number"]
        self.change_here(number, "Telephone", "0228 12345")
        self.server.control(fail_writes_412=100)
        before = len(self.requests("PUT"))
        run = self.sync(expect=2)
        self.assertOneErrorLine(run)
        self.assertIn("kept changing on the server", run.stderr)
        self.assertEqual(len(self.requests("PUT")) - before, 3)
        self.assertNotIn("0228 12345", self.server_card("p0")[1])
        # The change stays here and goes out once the server takes it.
        self.server.control(reset=True)
        self.sync()
        self.assertIn("0228 12345", self.server_card("p0")[1])
        self.assertEqual(self.records()[0]["Telephone"], "0228 12345")

    def test_a_card_written_without_a_strong_etag_is_read_back_and_not_fetched_again(self):
        for etag in ("weak", "none"):
            with self.subTest(etag):
                self.server.control(reset=True, put_etag=etag)
                self.kalvo("sync", "--forget")
                with sqlite3.connect(self.data_file) as db:
                    db.execute("DELETE FROM Kalvo2")
                    db.execute("INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) "
                               "VALUES ('Neu', 'Nina', '10115', 'Berlin')")
                for href in servers.list_cards(self.server):
                    servers.delete_card(self.server, href)
                self.sync(first=True)
                gets = len(self.requests("GET"))
                reports = len(self.requests("REPORT"))
                self.sync()
                self.assertEqual(len(self.requests("GET")), gets)
                # The no-change sync asks for the changes once and fetches no card.
                self.assertEqual(len(self.requests("REPORT")), reports + 1)

    def test_a_server_that_gives_no_etag_gets_no_write_for_what_did_not_change(self):
        self.server.control(no_etag=True)
        self.people(2)
        with sqlite3.connect(self.data_file) as db:
            db.execute("INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) "
                       "VALUES ('Neu', 'Nina', '10115', 'Berlin')")
        before = len(self.requests("PUT"))
        self.sync(first=True)
        self.assertEqual(len(self.records()), 3)
        self.assertEqual(len(self.requests("PUT")), before + 1)
        for _ in range(2):
            run = self.sync()
            self.assertTrue(run.stdout.startswith("0 received, 0 sent"), run.stdout)
        self.assertEqual(len(self.requests("PUT")), before + 1)
        # A change here and a deletion here still reach the cards, each written once.
        self.change_here(self.record("Person000", "Eva")["Number"], "Telephone", "0228 12345")
        self.delete_here(self.record("Neu", "Nina")["Number"])
        self.sync()
        puts = self.requests("PUT")[before + 1:]
        self.assertEqual(len(puts), 1)
        self.assertIsNone(puts[0]["if_none_match"])
        self.assertIn("0228 12345", self.server_card("p0")[1])
        self.assertEqual(len(self.requests("DELETE")), 1)
        self.assertEqual(len(self.server_cards()), 2)
        run = self.sync()
        self.assertTrue(run.stdout.startswith("0 received, 0 sent, 0 deleted here, 0 deleted"),
                        run.stdout)

    def test_odd_cards_are_each_stored_once(self):
        no_uid = card("x", "Ohne", "Uid", postal="80331", city="München").replace("UID:x\r\n", "")
        self.put("no-uid", no_uid)
        self.put("twin-a", card("twin", "Zwilling", "Anton", postal="80331", city="München"))
        self.put("twin-b", card("twin", "Zwilling", "Berta", postal="80331", city="München"))
        # A photo of 3 MB, folded as clients fold it.
        photo = "PHOTO;ENCODING=b;TYPE=JPEG:" + "QUFB" * (3 * 2**20 // 4)
        folded = "\r\n ".join(photo[i:i + 74] for i in range(0, len(photo), 74))
        self.put("big", card("big", "Groß", "Bild", postal="80331", city="München",
                             extra=[folded]))
        self.sync(first=True)
        self.assertEqual(sorted(r["Firstname"] for r in self.records()),
                         ["Anton", "Berta", "Bild", "Uid"])
        # A change of the big card keeps its photo whole.
        self.change_here(self.record("Groß", "Bild")["Number"], "Telephone", "089 1")
        self.sync()
        with urllib.request.urlopen(self.authorized(self.server.url + BOOK[1:] + "big.vcf"),
                                    timeout=30) as answer:
            text = answer.read().decode()
        self.assertIn("089 1", text)
        self.assertIn(photo, text.replace("\r\n ", ""))
        self.assertEqual(len(self.records()), 4)

    def test_the_server_gone_between_requests_leaves_whole_batches(self):
        self.people(150)
        # Discovery (its first request answered 401) and the list of changes, then one batch of
        # cards, then no server.
        self.server.control(exit_after=4)
        run = self.sync(first=True, expect=2)
        self.assertOneErrorLine(run)
        records = self.records()
        self.assertIn(len(records), (0, 100))
        with sqlite3.connect(self.data_file) as db:
            synced = db.execute("SELECT count(*) FROM _kalvo_sync_cards").fetchone()[0]
        self.assertEqual(synced, len(records))

    def test_a_card_too_large_to_read_is_named_not_stored_and_the_sync_goes_on(self):
        self.people(2)
        self.server.control(seed={"big_card_mb": 40})
        run = self.sync(first=True)
        self.assertEqual(sorted(r["Name"] for r in self.records()), ["Person000", "Person001"])
        self.assertIn("not stored: /books/contacts/big.vcf: the card is larger than 16 MB",
                      run.stdout.splitlines())

    def test_a_card_outside_the_address_book_is_never_read_changed_nor_deleted(self):
        # Another user's card, named in the book's listing in each of the forms that climb out
        # of it.
        outside = "/users/bert/card.vcf"
        for form, shown in (("relative", "../../users/bert/card.vcf"),
                            ("absolute", "/users/bert/card.vcf"),
                            ("encoded", "/books/contacts/%2e%2e/%2e%2e/users/bert/card.vcf")):
            with self.subTest(form):
                self.server.control(reset=True)
                self.kalvo("sync", "--forget")
                with sqlite3.connect(self.data_file) as db:
                    db.execute("DELETE FROM Kalvo2")
                for href in servers.list_cards(self.server):
                    servers.delete_card(self.server, href)
                self.server.control(outside_href=form)
                before = len(self.server.log())
                self.people(2)
                run = self.sync(first=True)
                self.assertEqual(sorted(r["Name"] for r in self.records()),
                                 ["Person000", "Person001"])
                self.assertRegex(run.stdout, r"1 card not stored\n")
                line = [x for x in run.stdout.splitlines() if x.startswith("not stored: ")]
                self.assertEqual(len(line), 1, run.stdout)
                self.assertIn(shown, line[0])
                self.assertIn("outside the address book", line[0])
                # Every record changed here, then all but one deleted: nothing goes there.
                with sqlite3.connect(self.data_file) as db:
                    db.execute("UPDATE Kalvo2 SET Telephone = '0228 1'")
                self.sync()
                with sqlite3.connect(self.data_file) as db:
                    db.execute("DELETE FROM Kalvo2 WHERE Name != 'Person000'")
                run = self.sync()
                self.assertIn("1 deleted on the server", run.stdout)
                self.assertEqual([r["method"] for r in self.server.log()[before:]
                                  if r["path"] == outside], [])
                with urllib.request.urlopen(self.authorized(self.server.url + outside[1:]),
                                            timeout=30) as answer:
                    self.assertIn("UID:bert", answer.read().decode())

    def authorized(self, url):
        token = base64.b64encode(f"{self.server.user}:{self.server.password()}".encode())
        return urllib.request.Request(url, headers={"Authorization": b"Basic " + token})


class KilledSyncTest(SyncTestCase):
    """The program killed (SIGKILL) at several moments of a sync with a real server: the next
    sync ends in step with every card once."""

    kind = "radicale"

    def test_a_killed_sync_is_finished_by_the_next_without_duplicates(self):
        for i in range(20):
            self.put(f"there{i}", card(f"there{i}", f"Dort{i:02}", "Ida", postal="50667",
                                       city="Köln"))
        with sqlite3.connect(self.data_file) as db:
            for i in range(300):
                db.execute("INSERT INTO Kalvo2 (Name, Firstname, Postalcode, City) "
                           "VALUES (?, 'Hier', '10115', 'Berlin')", (f"Hier{i:03}",))
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        for delay in (0.5, 1.0, 2.0):
            process = subprocess.Popen([KALVO, "sync", *self.account_options()], cwd=self.work,
                                       env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            process.send_signal(signal.SIGKILL)
            process.wait(timeout=30)
        self.sync(first=True)
        cards = self.server_cards()  # fails on two cards with one UID
        self.assertEqual(len(cards), 320)
        records = self.records()
        self.assertEqual(len(records), 320)
        self.assertEqual(len({(r["Name"], r["Firstname"]) for r in records}), 320)
        # In step: a further sync has nothing to do.
        run = self.sync()
        self.assertTrue(run.stdout.startswith("0 received, 0 sent, 0 deleted here, 0 deleted"),
                        run.stdout)


if __name__ == "__main__":
    unittest.main()

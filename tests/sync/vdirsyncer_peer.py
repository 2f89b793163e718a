#!/usr/bin/env python3
"""vdirsyncer as another client of the tests' servers: it keeps one address book in step
with a folder of .vcf files, one per card, where a test changes cards as a user of that
client would.

    peer = VdirsyncerPeer(server, folder)
    peer.sync()                      # discover on the first call, then sync
    peer.cards()                     # {file name: card text}
    peer.write_card("x.vcf", text)   # a change made in the folder; the next sync sends it

Its configuration, status and cards stay in the folder, its home too. It reaches only the
server's address on 127.0.0.1; the password comes from the server's password file through
vdirsyncer's password command, never from the configuration or a command line.
"""

import json
import os
import subprocess

import servers

RUN_SECONDS = 300  # one discover or sync; 10,000 cards take vdirsyncer about 100 s


class VdirsyncerError(Exception):
    pass


def _toml(value):
    # JSON strings and lists of strings are TOML-compatible, escapes included.
    return json.dumps(value)


class VdirsyncerPeer:
    def __init__(self, server, folder, book=None, conflict_resolution=None):
        book = book or server.addressbook_url
        servers.require_loopback(book)
        self.folder = os.path.abspath(folder)
        self.cards_folder = os.path.join(self.folder, "cards")
        self.config_file = os.path.join(self.folder, "config")
        os.makedirs(self.cards_folder, exist_ok=True)
        os.makedirs(os.path.join(self.folder, "status"), exist_ok=True)
        self._discovered = False
        self._write_config(server, book, conflict_resolution)

    def _write_config(self, server, book, conflict_resolution):
        lines = [
            "[general]",
            f"status_path = {_toml(os.path.join(self.folder, 'status') + '/')}",
            "",
            "[pair book]",
            'a = "book_folder"',
            'b = "book_server"',
            # The address book itself, not the collections below a home.
            "collections = null",
        ]
        if conflict_resolution:
            lines.append(f"conflict_resolution = {_toml(conflict_resolution)}")
        lines += [
            "",
            "[storage book_folder]",
            'type = "filesystem"',
            f"path = {_toml(self.cards_folder + '/')}",
            'fileext = ".vcf"',
            "",
            "[storage book_server]",
            'type = "carddav"',
            f"url = {_toml(book)}",
        ]
        if server.user:
            lines.append(f"username = {_toml(server.user)}")
            lines.append(f"password.fetch = {_toml(['command', 'cat', server.password_file])}")
        if server.ca_file:
            lines.append(f"verify = {_toml(server.ca_file)}")
        with open(self.config_file, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def run(self, *args, timeout=RUN_SECONDS):
        """Runs one vdirsyncer command on this configuration; raises VdirsyncerError with
        its output when it fails."""
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env["HOME"] = self.folder
        env["XDG_CONFIG_HOME"] = os.path.join(self.folder, "xdg")
        result = subprocess.run(["vdirsyncer", "-c", self.config_file, *args], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=timeout)
        if result.returncode != 0:
            raise VdirsyncerError(f"vdirsyncer {' '.join(args)} ended with "
                                  f"{result.returncode}:\n{result.stdout}{result.stderr}")
        return result

    def discover(self):
        self.run("discover")
        self._discovered = True

    def sync(self, force_delete=False, timeout=RUN_SECONDS):
        if not self._discovered:
            self.discover()
        return self.run("sync", *(["--force-delete"] if force_delete else []), timeout=timeout)

    def card_path(self, name):
        if os.path.basename(name) != name or name.startswith("."):
            raise ValueError(f"not a card file name: {name!r}")
        return os.path.join(self.cards_folder, name)

    def cards(self):
        """{file name: card text} of every card in the folder."""
        found = {}
        for name in sorted(os.listdir(self.cards_folder)):
            if name.endswith(".vcf"):
                with open(self.card_path(name), encoding="utf-8", newline="") as f:
                    found[name] = f.read()
        return found

    def find_card(self, text):
        """The file name of the one card that contains text, or None."""
        names = [name for name, card in self.cards().items() if text in card]
        if len(names) > 1:
            raise VdirsyncerError(f"{len(names)} cards contain {text!r}: {names}")
        return names[0] if names else None

    def write_card(self, name, text):
        with open(self.card_path(name), "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def delete_card(self, name):
        os.remove(self.card_path(name))

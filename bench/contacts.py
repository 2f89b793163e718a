#!/usr/bin/env python3
"""Writes the contacts of our own exports in the forms that the comparison programs of
bench/commands.sh read.

Usage: contacts.py abook <our CSV export> <addressbook file>
           abook's own addressbook format, one entry per record
       contacts.py vdir <our vCard export> <folder>
           one .vcf file per card, as khard and other vdir readers keep them
"""
import csv
import os
import sys


def abook(csv_path, out_path):
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = csv.reader(f, delimiter=";")
        header = next(rows)
        col = {caption: i for i, caption in enumerate(header)}

        def value(row, caption):
            return row[col[caption]] if caption in col else ""

        with open(out_path, "w", encoding="utf-8") as out:
            out.write("# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n")
            n = 0
            for row in rows:
                street = " ".join(
                    p for p in (value(row, "Address"), value(row, "House number")) if p)
                entry = (
                    ("name", " ".join(p for p in (value(row, "First name"), value(row, "Name")) if p)),
                    ("email", value(row, "Email")),
                    ("address", street),
                    ("city", value(row, "City")),
                    ("zip", value(row, "Postal code")),
                    ("phone", value(row, "Telephone")),
                    ("mobile", value(row, "Mobile")),
                    ("fax", value(row, "Fax")),
                    ("url", value(row, "Website")),
                )
                out.write(f"\n[{n}]\n")
                for key, text in entry:
                    if text:
                        out.write(f"{key}={text}\n")
                n += 1
    print(f"{n} contacts")


def vdir(vcf_path, folder):
    os.makedirs(folder, exist_ok=True)
    n = 0
    card = []
    with open(vcf_path, newline="", encoding="utf-8") as f:
        for line in f:
            card.append(line)
            if line.rstrip("\r\n") == "END:VCARD":
                with open(os.path.join(folder, f"{n:07d}.vcf"), "w", newline="",
                          encoding="utf-8") as out:
                    out.writelines(card)
                card = []
                n += 1
    print(f"{n} contacts")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("abook", "vdir"):
        sys.exit(__doc__)
    (abook if sys.argv[1] == "abook" else vdir)(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()

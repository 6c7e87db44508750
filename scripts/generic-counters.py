#!/usr/bin/env python3
"""Writes the counter types of generic meters' records into data/amrcnd.rof.

A generic meter (meter type 0) has no counter list of its own: its driver makes
a counter of every record and gives the k-th record of a medium the type
$2000 + medium * 16 + k (k = 0..15). Each type here has that medium, so values
are stored in the medium's base unit and shown in its display unit like those of
defined types. Run it again after changing the medium list; it replaces the
block it wrote before.
"""
import pathlib
import re

MEDIUMS = {  # the mediums a record can have (amrmdm.rof names)
    0: "Unknown", 1: "Float Value", 2: "String", 3: "Date and Time", 4: "Date", 5: "Time",
    6: "Duration", 7: "Energy", 8: "Energy (electricity)", 9: "Power", 10: "Power (electricity)",
    11: "Volume", 12: "Volume Flow", 13: "Temperature", 14: "Temperature difference", 15: "Mass",
    16: "Mass Flow", 17: "Pressure", 18: "Integer Value", 20: "Duration (months)", 22: "El. Voltage",
    23: "El. Current", 24: "Frequency", 25: "Active power", 26: "Active energy", 27: "Reactive power",
    28: "Reactive energy", 29: "Apparent power", 30: "Apparent energy",
}
PER_MEDIUM = 16
BASE = 0x2000
BEGIN = "; Generic meters' records (scripts/generic-counters.py)"
END = "; End of generic meters' records"

path = pathlib.Path(__file__).resolve().parent.parent / "data" / "amrcnd.rof"
text = path.read_text()
text = re.sub(re.escape(BEGIN) + r".*?" + re.escape(END) + r"\n", "", text, flags=re.S)

codes = [(BASE + m * PER_MEDIUM + k, m, k) for m in MEDIUMS for k in range(PER_MEDIUM)]
listing = "".join(f"${c:04X}=Generic {MEDIUMS[m]} {k + 1}\n" for c, m, k in codes)
sections = "".join(
    f"\n[Counter_${c:04X}]\nName=Generic {MEDIUMS[m]} {k + 1}\nCode=G{m:02X}{k:X}\n"
    f"Description=Record {k + 1} of its medium in a generic meter's answer\nMedium=${m:04X}\n"
    "Device=0\nTariff=0\nStorage=0\nFlag=0\n" for c, m, k in codes)

head, sep, tail = text.partition("\n[Counter_")
head = head.rstrip("\n") + "\n" + BEGIN + "\n" + listing + END + "\n"
text = head + sep + tail
text = text.rstrip("\n") + "\n\n" + BEGIN + "\n" + sections.lstrip("\n") + END + "\n"
path.write_text(text)

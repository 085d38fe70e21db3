"""Workbook cells as the knowledge base reads them, against openpyxl.

Writes random workbooks with openpyxl (numbers of every magnitude, floats that need
17 digits, negative zero, booleans, Unicode and XML-special strings, inline strings,
error values, dates and times in the 1900 and 1904 systems, as numbers or as ISO
texts, zero-padded and date formats, sparse rows), reads each back with openpyxl in
read-only mode, turns its values into the texts the cell rules give, and compares
them with the passages and warnings `tavrel-tool extract` prints.

    python3 compare_openpyxl.py TOOL [COUNT] [SEED]

Exit status 0 when every workbook agrees, 1 otherwise, 77 when openpyxl is missing.
"""

import datetime
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import zipfile

try:
    import openpyxl
    from openpyxl.utils.datetime import CALENDAR_MAC_1904
except ImportError:
    print("openpyxl is not installed: comparison skipped")
    sys.exit(77)

ERRORS = ["#VALUE!", "#REF!", "#DIV/0!", "#N/A", "#NAME?", "#NUM!", "#NULL!"]
WARNED = set(ERRORS) - {"#NULL!"}
DATE_FORMATS = ["yyyy-mm-dd", "dd/mm/yyyy hh:mm", "yyyy-mm-dd h:mm:ss", "h:mm:ss", "d-mmm-yy", "mm/dd/yy"]
ZERO_FORMATS = ["00", "000", "00000", "0000000000"]
OTHER_FORMATS = ["General", "0.00", "#,##0", "0%", "0.00E+00", "@", "0"]
WORDS = ["Disjoncteur", "câble", "Ω", "中文", "a<b", "x&y", "\"quoted\"", "it's", "]]>", "tab\tin", "ligne\nsuite",
         "€ 12", "Ünïcödé", "😀", "   ", "\u00a0nbsp\u00a0", "\u2003em", "0042", "1e5", "-", "True"]


def random_number(rng):
    kind = rng.randrange(9)
    if kind == 0:
        return rng.randint(-10**6, 10**6)
    if kind == 1:
        return rng.randint(-2**63, 2**63 - 1)
    if kind == 2:
        return rng.choice([0, -0.0, 0.0, 1.0, -1.0, 12.0, 1e20, 1e-5, 0.1, 0.25, 1.5])
    if kind == 3:  # full precision floats, 17 significant digits
        return rng.uniform(-1e6, 1e6)
    if kind == 4:
        return rng.uniform(0, 1) * 10.0 ** rng.randint(-300, 300)
    if kind == 5:
        return -rng.uniform(0, 1) * 10.0 ** rng.randint(-20, 20)
    if kind == 6:
        return float(rng.randint(-10**15, 10**15))
    if kind == 7:
        return rng.choice([5e-324, 2.2250738585072014e-308, 9007199254740993.0, 0.30000000000000004])
    return round(rng.uniform(-1000, 1000), rng.randint(0, 6))


def random_text(rng):
    parts = [rng.choice(WORDS) for _ in range(rng.randint(1, 4))]
    text = " ".join(parts)
    if rng.random() < 0.3:
        text = " " * rng.randint(1, 3) + text + " " * rng.randint(0, 2)
    return text


def random_moment(rng):
    kind = rng.randrange(4)
    day = datetime.date(1904, 1, 2) + datetime.timedelta(days=rng.randint(0, 60000))
    time = datetime.time(rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))
    if kind == 0:
        return day
    if kind == 1:
        return time
    if kind == 2 and rng.random() < 0.3:  # the first days of the 1900 system
        day = datetime.date(1900, 1, 1) + datetime.timedelta(days=rng.randint(0, 70))
    return datetime.datetime.combine(day, time)


def fill(ws, rng, date1904):
    rows = sorted(rng.sample(range(1, 60), rng.randint(1, 12)))
    for r in rows:
        for c in sorted(rng.sample(range(1, 12), rng.randint(1, 6))):
            cell = ws.cell(row=r, column=c)
            kind = rng.randrange(10)
            if kind <= 2:
                cell.value = random_number(rng)
                cell.number_format = rng.choice(OTHER_FORMATS)
            elif kind == 3:
                cell.value = rng.choice([rng.randint(-10**7, 10**7), rng.uniform(-10**6, 10**6), -0.0, 0])
                cell.number_format = rng.choice(ZERO_FORMATS)
            elif kind == 4:
                cell.value = rng.random() < 0.5
            elif kind <= 6:
                cell.value = random_text(rng)
            elif kind == 7:
                cell.value = rng.choice(ERRORS)
            else:
                moment = random_moment(rng)
                if date1904 and not isinstance(moment, datetime.time):
                    day = moment.date() if isinstance(moment, datetime.datetime) else moment
                    if day < datetime.date(1904, 1, 2):  # no negative serials
                        moment = moment.replace(year=1990)
                cell.value = moment
                if not isinstance(moment, datetime.time):
                    cell.number_format = rng.choice(DATE_FORMATS)


def rewrite_cells(path, rng):
    """Rewrites some shared-string cells as inline strings, as other programs write,
    and some numbers with all 17 digits a double may need (openpyxl writes 16)."""
    # Numbers in date-formatted cells stay as they are: openpyxl turns serials out of
    # the date range into "#VALUE!" and shows fractions of seconds, which are its own
    # choices, not the cell rules.
    plain_numbers = set()
    wb = openpyxl.load_workbook(path)
    for index, ws in enumerate(wb.worksheets):
        for row in ws.iter_rows():
            for c in row:
                if c.data_type == "n" and not c.is_date and c.value is not None:
                    plain_numbers.add((index + 1, c.coordinate))
    with zipfile.ZipFile(path) as z:
        entries = {name: z.read(name) for name in z.namelist()}
    shared = re.findall(rb"<si>(.*?)</si>", entries.get("xl/sharedStrings.xml", b""), re.S)

    for name in [n for n in entries if n.startswith("xl/worksheets/sheet")]:
        def replace(m):
            if rng.random() < 0.5:
                return m.group(0)
            item = shared[int(m.group(3))]
            return m.group(1) + b' t="inlineStr"' + m.group(2) + b"<is>" + item + b"</is></c>"
        entries[name] = re.sub(rb'(<c r="[A-Z]+[0-9]+"(?: s="[0-9]+")?) t="s"([^>]*>)<v>([0-9]+)</v></c>', replace,
                               entries[name])

        sheet = int(re.search(r"sheet([0-9]+)\.xml", name).group(1))

        def renumber(m):
            if rng.random() < 0.6 or (sheet, m.group(2).decode()) not in plain_numbers:
                return m.group(0)
            number = rng.choice([rng.random(), rng.uniform(-1e5, 1e5), rng.random() * 1e-7, 1.7976931348623157e308,
                                 -2.2250738585072014e-308, 123456789.12345679])
            return m.group(1) + repr(number).encode() + b"</v></c>"
        entries[name] = re.sub(rb'(<c r="([A-Z]+[0-9]+)"(?: s="[0-9]+")? t="n"><v>)[-0-9.e+]*[.e][-0-9.e+]*</v></c>', renumber,
                               entries[name])
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries.items():
            z.writestr(name, data)


def zero_padded(fmt):
    return fmt is not None and len(fmt) >= 2 and set(fmt) == {"0"}


def integral_digits(number):
    return str(int(number))


def cell_text(value, fmt):
    """The text of a cell value by the rules of the knowledge base."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, (int, float)) and zero_padded(fmt):
        return integral_digits(value).zfill(len(fmt))
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return integral_digits(value) if value.is_integer() else repr(value)
    if isinstance(value, datetime.datetime):
        return f"{value.year:04d}-{value.month:02d}-{value.day:02d} {value.hour:02d}:{value.minute:02d}:{value.second:02d}"
    return str(value).strip()  # strings, and dates or times alone


def expected(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    chunks, warnings = [], []
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            cells = [c for c in row if getattr(c, "row", None) is not None]
            if not cells:
                continue
            number = cells[0].row
            texts = {}
            for c in cells:
                text = cell_text(c.value, c.number_format)
                if text:
                    texts[c.column] = text
            if not texts:
                continue
            if list(texts) == [1] and all(ch in "-_* " for ch in texts[1]):
                continue  # a separator line
            location = f"{ws.title} · ligne {number}"
            for column, text in sorted(texts.items()):
                if text in WARNED:
                    warnings.append(f"{location}, colonne {column} : {text}")
            chunks.append({"location": location,
                           "text": " ; ".join(f"{column}: {text}" for column, text in sorted(texts.items()))})
    wb.close()
    return chunks, warnings


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tool = sys.argv[1:2]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 61)
    failures = 0
    cells = 0
    with tempfile.TemporaryDirectory() as folder:
        for case in range(count):
            wb = openpyxl.Workbook()
            date1904 = rng.random() < 0.4
            if date1904:
                wb.epoch = CALENDAR_MAC_1904
            wb.iso_dates = rng.random() < 0.25
            wb.active.title = rng.choice(["Feuille", "Disjoncteurs", "Câbles & fils", "Stock 2024"])
            fill(wb.active, rng, date1904)
            if rng.random() < 0.3:
                fill(wb.create_sheet("Deuxième"), rng, date1904)
            path = os.path.join(folder, f"case-{case}.xlsx")
            wb.save(path)
            if rng.random() < 0.7:
                rewrite_cells(path, rng)
            want_chunks, want_warnings = expected(path)
            cells += sum(t["text"].count(" ; ") + 1 for t in want_chunks)
            run = subprocess.run(tool + ["extract", path], capture_output=True)
            if run.returncode != 0:
                failures += 1
                print(f"case {case}: extract failed: {run.stdout.decode()} {run.stderr.decode()}")
                continue
            got = json.loads(run.stdout.decode("utf-8"))
            got_chunks = [{"location": c["location"], "text": c["text"]} for c in got["chunks"]]
            if got_chunks != want_chunks or got["warnings"] != want_warnings:
                failures += 1
                kept = os.path.join(tempfile.gettempdir(), f"compare-openpyxl-{case}.xlsx")
                os.replace(path, kept)
                print(f"case {case} differs (kept as {kept}):")
                for want, have in zip(want_chunks, got_chunks):
                    if want != have:
                        print(f"  openpyxl: {want}\n  ours:     {have}")
                if len(want_chunks) != len(got_chunks):
                    print(f"  {len(want_chunks)} passages expected, {len(got_chunks)} read")
                if got["warnings"] != want_warnings:
                    print(f"  warnings expected {want_warnings}\n  read {got['warnings']}")
    print(f"{count} workbooks, {cells} non-empty cells compared, {failures} differing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

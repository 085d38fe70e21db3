"""PDF pages as the knowledge base reads them, against pdftotext.

Writes random PDF files with Ghostscript (several pages, accented text in Latin-1
fonts, two columns, several sizes, blank pages), then compares, page by page, the
passages of `tavrel-tool extract` with what `pdftotext` gives for that page in its
reading-order mode (the one the reader uses), white space normalised. A blank page
must give the reader's warning instead of a passage.

    python3 compare_pdftotext.py TOOL [COUNT] [SEED]

Exit status 0 when every file agrees, 1 otherwise, 77 when Ghostscript or pdftotext
is missing.
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

WORDS = ["disjoncteur", "câble", "étagère", "bornier", "Électricité", "façade", "à", "où", "coût", "naïf", "Noël",
         "XB-100", "GV-6", "12", "3,5", "mm²", "°C", "«", "»", "panneau", "fusible", "déjà", "ÇA", "œuvre"]


def ps_string(text):
    """A PostScript string literal of `text` in Latin-1 (ISOLatin1Encoding)."""
    out = "("
    for byte in text.encode("latin-1"):
        if byte in b"()\\" or byte >= 0x80:
            out += "\\%03o" % byte
        else:
            out += chr(byte)
    return out + ")"


def latin1_words(rng):
    words = []
    for _ in range(rng.randint(2, 9)):
        w = rng.choice(WORDS)
        try:
            w.encode("latin-1")
        except UnicodeEncodeError:
            continue  # œ, ² stay out of Latin-1 fonts
        words.append(w)
    return " ".join(words) or "texte"


def document(rng):
    ps = ["%!PS",
          "/Helvetica findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall",
          "/Encoding ISOLatin1Encoding def currentdict end /Helvetica-Latin1 exch definefont pop"]
    pages = rng.randint(1, 8)
    blank = set(rng.sample(range(pages), rng.randint(0, min(2, pages - 1))))
    for p in range(pages):
        if p not in blank:
            size = rng.choice([9, 10, 12, 14])
            ps.append(f"/Helvetica-Latin1 findfont {size} scalefont setfont")
            columns = rng.choice([1, 1, 2])
            for column in range(columns):
                y = 780
                for _ in range(rng.randint(1, 30)):
                    x = 50 + column * 280
                    ps.append(f"{x} {y} moveto {ps_string(latin1_words(rng))} show")
                    y -= size + rng.randint(2, 8)
                    if y < 40:
                        break
        ps.append("showpage")
    return "\n".join(ps) + "\n", pages, blank


def normalised(text):
    return " ".join(text.split())


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if shutil.which("gs") is None or shutil.which("pdftotext") is None:
        print("Ghostscript or pdftotext is not installed: comparison skipped")
        return 77
    tool = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 17)
    failures = pages_compared = blank_pages = 0
    with tempfile.TemporaryDirectory() as folder:
        for case in range(count):
            program, pages, blank = document(rng)
            ps, pdf = os.path.join(folder, "doc.ps"), os.path.join(folder, f"doc-{case}.pdf")
            with open(ps, "w", encoding="ascii") as f:
                f.write(program)
            subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                            f"-sOutputFile={pdf}", ps], check=True)
            run = subprocess.run([tool, "extract", pdf], capture_output=True)
            if run.returncode != 0:
                failures += 1
                print(f"case {case}: extract failed: {run.stdout.decode()}")
                continue
            got = json.loads(run.stdout.decode("utf-8"))
            by_page = {}
            for chunk in got["chunks"]:
                by_page[chunk["location"]] = by_page.get(chunk["location"], "") + chunk["text"]
            for n in range(1, pages + 1):
                want = subprocess.run(["pdftotext", "-enc", "UTF-8", "-f", str(n), "-l", str(n), pdf, "-"],
                                      capture_output=True, check=True).stdout.decode("utf-8")
                have = by_page.get(f"page {n}", "")
                warned = f"Page {n} sans texte extractible (OCR non disponible)." in got["warnings"]
                pages_compared += 1
                blank_pages += (n - 1) in blank
                if normalised(want) != normalised(have) or warned != (normalised(want) == ""):
                    failures += 1
                    print(f"case {case} page {n} differs:\n  pdftotext: {normalised(want)[:300]!r}\n"
                          f"  ours:      {normalised(have)[:300]!r} (warning: {warned})")
    print(f"{count} PDF files, {pages_compared} pages compared ({blank_pages} blank), {failures} differing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

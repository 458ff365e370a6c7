#!/usr/bin/env python3
"""Generates src/Utils/GbkTables.cpp, the GBK (code page 936) tables.

Run once by hand when the tables must change; the output is committed and the
build never runs this script.

  python3 tools/gen_gbk_tables.py [output]   (default: src/Utils/GbkTables.cpp)

Sources:
  * decoding: Python's 'gbk' codec, every lead byte 0x81-0xFE with every trail
    byte 0x40-0x7E and 0x80-0xFE (the same codes as glibc's iconv "GBK");
  * encoding: the inverse of the decoding entries above U+00FF, plus the
    one-way entries ICU gives with fallbacks on (uconv --fallback -t
    windows-936-2000), kept only for units above U+00FF outside the private-use
    area, except the annotation marks and the parenthesized and circled
    ideographs (U+3192-U+32B0): ICU gives some of them the code of a simplified
    form, while each must take the code of the ideograph it contains, its
    compatibility decomposition (NFKC) without the enclosing parentheses.

The script checks the expected counts and fails when any differs.
"""
import os
import subprocess
import sys
import unicodedata

TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))


def fail(msg):
    sys.stderr.write("gen_gbk_tables: " + msg + "\n")
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def decoding_entries():
    dec = {}
    for lead in range(0x81, 0xFF):
        for trail in TRAILS:
            try:
                u = bytes([lead, trail]).decode("gbk")
            except UnicodeDecodeError:
                continue
            check(len(u) == 1, "code %02X%02X decodes to %r" % (lead, trail, u))
            dec[(lead << 8) | trail] = ord(u)
    return dec


def icu_fallbacks():
    units = [c for c in range(0x100, 0x10000)
             if not 0xD800 <= c <= 0xDFFF and not 0xE000 <= c <= 0xF8FF]
    text = "".join(chr(c) + "\n" for c in units).encode("utf-8")
    try:
        out = subprocess.run(["uconv", "--fallback", "-c", "-f", "utf-8", "-t", "windows-936-2000"],
                             input=text, capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        fail("uconv failed (icu-devtools needed): %s" % e)
    lines = out.split(b"\n")
    check(len(lines) == len(units) + 1, "uconv gave %d lines for %d units" % (len(lines), len(units)))
    enc = {}
    for c, line in zip(units, lines):
        if len(line) == 2:
            enc[c] = (line[0] << 8) | line[1]
    return enc


# The enclosed ideographs whose contained ideograph has a code but that stay
# without one, as the one-way source gives them none: circled QUESTION,
# KINDERGARTEN, SCHOOL, KOTO, PRINT, HIGH, CENTRE, LOW, LEFT and RIGHT.
ENCLOSED_WITHOUT_CODE = [0x3244, 0x3245, 0x3246, 0x3247, 0x329E, 0x32A4, 0x32A5, 0x32A6, 0x32A7, 0x32A8]


def contained_ideograph(u):
    """The ideograph an annotation mark or an enclosed ideograph stands for:
    its compatibility decomposition, without the parentheses around it;
    None when that is not one CJK ideograph."""
    text = unicodedata.normalize("NFKC", chr(u))
    if len(text) == 3 and text[0] == "(" and text[2] == ")":
        text = text[1]
    if len(text) != 1 or not unicodedata.name(text, "").startswith("CJK "):
        return None
    return ord(text)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "Utils", "GbkTables.cpp")

    dec = decoding_entries()
    check(len(dec) == 21791, "decoding entries: %d, expected 21791" % len(dec))
    check(not any(0xE000 <= u <= 0xF8FF for u in dec.values()), "a decoding entry maps into the private-use area")
    check(len(set(dec.values())) == len(dec), "two codes decode to one code point")
    latin1 = sorted(u for u in dec.values() if u <= 0xFF)
    expected_latin1 = [0xA4, 0xA7, 0xA8, 0xB0, 0xB1, 0xB7, 0xD7, 0xE0, 0xE1, 0xE8,
                       0xE9, 0xEA, 0xEC, 0xED, 0xF2, 0xF3, 0xF7, 0xF9, 0xFA, 0xFC]
    check(latin1 == expected_latin1, "Latin-1 characters with codes: %s" % [hex(u) for u in latin1])

    enc = {u: code for code, u in dec.items() if u > 0xFF}
    check(len(enc) == 21771, "two-way encoding entries: %d, expected 21771" % len(enc))

    icu = icu_fallbacks()
    for u, code in enc.items():
        check(icu.get(u) == code, "ICU encodes U+%04X as %s, the decoding table says %04X"
              % (u, hex(icu[u]) if u in icu else "nothing", code))
    oneway = {u: code for u, code in icu.items() if u not in enc}
    groups = {"latin": [], "marks": [], "ideographs": [], "compat": []}
    singles = {0x01C1: 0x2225, 0x203E: 0xFFE3, 0x2218: 0x00B0, 0x223C: 0xFF5E}
    fixed = []
    for u, code in sorted(oneway.items()):
        check(code in dec, "one-way entry U+%04X gives %04X, which decodes to nothing" % (u, code))
        target = dec[code]
        if u in singles:
            check(target == singles[u], "U+%04X gives the code of U+%04X" % (u, target))
            groups["marks"].append(u)
        elif 0x0100 <= u <= 0x01DB:
            check(chr(u).lower() == chr(target) and chr(u).isupper(),
                  "U+%04X gives the code of U+%04X, not its small letter" % (u, target))
            groups["latin"].append(u)
        elif 0x3192 <= u <= 0x32B0:
            inner = contained_ideograph(u)
            check(inner is not None, "U+%04X contains no ideograph" % u)
            check(inner in enc, "U+%04X contains U+%04X, which has no code" % (u, inner))
            if enc[inner] != code:
                fixed.append(u)
                oneway[u] = enc[inner]
            groups["ideographs"].append(u)
        elif 0xF900 <= u <= 0xFA2D:
            groups["compat"].append(u)
        else:
            fail("unexpected one-way entry U+%04X -> %04X" % (u, code))
    counts = tuple(len(groups[k]) for k in ("latin", "marks", "ideographs", "compat"))
    check(counts == (14, 4, 81, 281), "one-way entries per group: %s, expected (14, 4, 81, 281)" % (counts,))
    # Every entry of the ideograph group, whatever its source gave, now has
    # the code of the ideograph it contains; every unit of the range that
    # contains one with a code and has no code itself is either in the group
    # or among the ten left without one.
    for u in groups["ideographs"]:
        check(oneway[u] == enc[contained_ideograph(u)], "U+%04X: not the code of its ideograph" % u)
    enclosed = [u for u in range(0x3192, 0x32B1)
                if u not in enc and contained_ideograph(u) in enc]
    left = [u for u in enclosed if u not in oneway]
    check(left == ENCLOSED_WITHOUT_CODE, "enclosed ideographs without a code: %s"
          % ["U+%04X" % u for u in left])
    check(len(fixed) == 13, "ideograph entries that took another character's code: %s"
          % ["U+%04X" % u for u in fixed])
    check(dec[oneway[0xFA16]] == 0x8C6C, "U+FA16 does not take the code of U+8C6C")
    check(0x20AC not in enc and 0x20AC not in oneway, "U+20AC has a two-byte code")
    enc.update(oneway)
    check(len(enc) == 21771 + 380, "encoding entries: %d" % len(enc))

    # Decoding rows: lead bytes 0x81-0xFE, 256 trail values each.
    lines = []
    w = lines.append
    w("// Generated by tools/gen_gbk_tables.py: do not edit by hand.")
    w("// GBK (code page 936) tables: %d two-byte codes decode; %d units encode"
      % (len(dec), len(enc)))
    w("// (%d of them one way, to the code of a related character)." % len(oneway))
    w('#include "Utils/GbkTables.h"')
    w("")
    w("namespace Olvex {")
    w("namespace Utils {")
    w("namespace Gbk {")
    w("")

    def row_lines(values):
        out = []
        for i in range(0, 256, 32):
            out.append("    " + ",".join(("0x%x" % v) if v else "0" for v in values[i:i + 32]) + ",")
        return out

    w("const unsigned short decodeRows[decodeRowCount][256] = {")
    for lead in range(0x81, 0xFF):
        w("  { // lead 0x%02X" % lead)
        lines.extend(row_lines([dec.get((lead << 8) | t, 0) for t in range(256)]))
        w("  },")
    w("};")
    w("")

    highs = sorted({u >> 8 for u in enc})
    check(0 not in highs, "an encoding row for the high byte 0x00")
    check(len(highs) < 255, "too many encoding rows")
    index = [0] * 256
    for i, h in enumerate(highs):
        index[h] = i + 1
    w("const unsigned char encodeRowOf[256] = {")
    for i in range(0, 256, 32):
        w("    " + ",".join(str(v) for v in index[i:i + 32]) + ",")
    w("};")
    w("")
    w("static_assert(encodeRowCount == %d, \"encoding rows\");" % (len(highs) + 1))
    w("const unsigned short encodeRows[encodeRowCount][256] = {")
    w("  { // no row")
    lines.extend(row_lines([0] * 256))
    w("  },")
    for h in highs:
        w("  { // high byte 0x%02X" % h)
        lines.extend(row_lines([enc.get((h << 8) | l, 0) for l in range(256)]))
        w("  },")
    w("};")
    w("")
    w("} // namespace Gbk")
    w("} // namespace Utils")
    w("} // namespace Olvex")
    text = "\n".join(lines) + "\n"
    check(max(len(l) for l in lines) < 2000, "a line of 2000 characters or more")
    check(len(text) < 1 << 20, "the generated source is 1 MiB or more")
    with open(out_path, "w") as f:
        f.write(text)
    sys.stdout.write("gen_gbk_tables: %s: %d decoding entries, %d encoding entries (%d one-way), "
                     "%d encoding rows, %d bytes\n"
                     % (out_path, len(dec), len(enc), len(oneway), len(highs), len(text)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Builds the program's six Unicode data resources from the Unicode Character Database.

Usage: unicode_data_gen.py <ucd folder> <output .cpp>

Reads UnicodeData.txt, CaseFolding.txt, SpecialCasing.txt, PropList.txt, BidiMirroring.txt
and DerivedNormalizationProps.txt, writes the binary layouts the loader in unicode_data.cpp
reads (every code point 3 bytes little-endian, counts as given per resource) and embeds them
as byte arrays in one C++ source.
"""

import os
import struct
import sys

MAX_CP = 0x10FFFF

GENERAL = ["Lu", "Ll", "Lt", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Zs", "Zl", "Zp", "Cc", "Cf",
           "Cs", "Co", "Cn", "Lm", "Lo", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc",
           "Sk", "So"]
# Bidirectional classes from index 30 on; "B" (paragraph separator) has no slot of its own
# and joins the paragraph-separator category, the newer isolate classes have none.
BIDI = ["L", "LRE", "LRO", "R", "AL", "RLE", "RLO", "PDF", "EN", "ES", "ET", "AN", "CS", "BN",
        "S", "WS", "ON"]
CC_SEPARATOR_PARAGRAPH = 11
CC_COMPOSED = 47
CC_NON_BREAKING = 48
CC_SYMMETRIC = 49
CC_HEX_DIGIT = 50
CC_QUOTATION_MARK = 51
CC_MIRRORING = 52
CC_ASSIGNED = 53
PROPLIST = ["ASCII_Hex_Digit", "Bidi_Control", "Dash", "Deprecated", "Diacritic", "Extender",
            "Hyphen", "Ideographic", "IDS_Binary_Operator", "IDS_Trinary_Operator",
            "Join_Control", "Logical_Order_Exception", "Noncharacter_Code_Point",
            "Other_Alphabetic", "Other_Default_Ignorable_Code_Point", "Other_Grapheme_Extend",
            "Other_ID_Continue", "Other_ID_Start", "Other_Lowercase", "Other_Math",
            "Other_Uppercase", "Pattern_Syntax", "Pattern_White_Space", "Radical", "Soft_Dotted",
            "Sentence_Terminal", "Terminal_Punctuation", "Unified_Ideograph",
            "Variation_Selector"]
DECOMPOSITION_TAGS = ["font", "noBreak", "initial", "medial", "final", "isolated", "circle",
                      "super", "sub", "vertical", "wide", "narrow", "small", "square",
                      "fraction", "compat"]


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    value = int(text, 16)
    return value, value


def cps(text):
    return [int(x, 16) for x in text.split()] if text else []


def cp24(value):
    assert 0 <= value <= MAX_CP
    return struct.pack("<I", value)[:3]


def read_unicode_data(ucd):
    """Per code point: fields of UnicodeData.txt; ranges given as First/Last pairs expanded."""
    records = {}
    range_start = None
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        name = fields[1]
        if name.endswith(", First>"):
            range_start = cp
            continue
        if name.endswith(", Last>"):
            for c in range(range_start, cp + 1):
                records[c] = fields
            range_start = None
            continue
        records[cp] = fields
    return records


def ranges_of(points):
    result = []
    for cp in sorted(points):
        if result and result[-1][1] + 1 == cp:
            result[-1][1] = cp
        else:
            result.append([cp, cp])
    return result


def build_categories(ucd, data):
    sets = {}

    def add(category, cp):
        sets.setdefault(category, set()).add(cp)

    for cp, fields in data.items():
        add(GENERAL.index(fields[2]), cp)
        bidi = fields[4]
        if bidi in BIDI:
            add(30 + BIDI.index(bidi), cp)
        elif bidi == "B":
            add(CC_SEPARATOR_PARAGRAPH, cp)
        if fields[5]:
            add(CC_COMPOSED, cp)
            if fields[5].startswith("<noBreak>"):
                add(CC_NON_BREAKING, cp)
        if fields[9] == "Y":
            add(CC_SYMMETRIC, cp)
        add(CC_ASSIGNED, cp)
    for fields in data_lines(os.path.join(ucd, "BidiMirroring.txt")):
        add(CC_MIRRORING, int(fields[0], 16))
    for fields in data_lines(os.path.join(ucd, "PropList.txt")):
        first, last = code_range(fields[0])
        prop = fields[1]
        if prop == "Hex_Digit":
            index = CC_HEX_DIGIT
        elif prop == "Quotation_Mark":
            index = CC_QUOTATION_MARK
        elif prop in PROPLIST:
            index = 54 + PROPLIST.index(prop)
        else:
            continue
        for cp in range(first, last + 1):
            add(index, cp)
    out = bytearray()
    for category in sorted(sets):
        ranges = ranges_of(sets[category])
        out += struct.pack("<BI", category, len(ranges))
        for first, last in ranges:
            out += cp24(first) + cp24(last)
    return out


def build_case(ucd, data):
    lower, upper, title, fold = {}, {}, {}, {}
    for cp, fields in data.items():
        if fields[12]:
            upper[cp] = [int(fields[12], 16)]
        if fields[13]:
            lower[cp] = [int(fields[13], 16)]
        if fields[14]:
            title[cp] = [int(fields[14], 16)]
        elif fields[12]:
            title[cp] = [int(fields[12], 16)]
    for fields in data_lines(os.path.join(ucd, "SpecialCasing.txt")):
        if len(fields) > 4 and fields[4]:
            continue  # conditional (language or context) mappings stay out
        cp = int(fields[0], 16)
        for table, text in ((lower, fields[1]), (title, fields[2]), (upper, fields[3])):
            table[cp] = cps(text)
    for fields in data_lines(os.path.join(ucd, "CaseFolding.txt")):
        cp, status, mapping = int(fields[0], 16), fields[1], cps(fields[2])
        if status in ("C", "F"):
            fold[cp] = mapping
    out = bytearray()
    records = []
    for cp in sorted(set(lower) | set(upper) | set(title) | set(fold)):
        lists = []
        # A character without a fold entry is looked up through its lower case; where that
        # would be wrong (it folds to itself, as Cherokee capitals do) say so explicitly.
        f = fold.get(cp, [])
        if not f and lower.get(cp, [cp]) != [cp]:
            f = [cp]
        lists.append(f)
        for table in (lower, title, upper):
            m = table.get(cp, [])
            lists.append([] if m == [cp] else m)
        if any(lists):
            records.append((cp, lists))
    out += struct.pack("<I", len(records))
    for cp, lists in records:
        out += cp24(cp)
        for m in lists:
            out += struct.pack("<B", len(m))
            for c in m:
                out += cp24(c)
    return out


def raw_decompositions(data):
    """cp -> (tag, mapping) as written in UnicodeData.txt; tag 0 is canonical."""
    result = {}
    for cp, fields in data.items():
        text = fields[5]
        if not text:
            continue
        tag = 0
        if text.startswith("<"):
            name, text = text[1:].split(">", 1)
            tag = 1 + DECOMPOSITION_TAGS.index(name)
        result[cp] = (tag, cps(text))
    return result


def full_decomposition(cp, raw, compatible):
    entry = raw.get(cp)
    if entry is None or (entry[0] != 0 and not compatible):
        return [cp]
    result = []
    for c in entry[1]:
        result += full_decomposition(c, raw, compatible)
    return result


def build_decomposition(raw):
    out = bytearray(struct.pack("<I", len(raw)))
    for cp in sorted(raw):
        tag, _ = raw[cp]
        mapping = full_decomposition(cp, raw, tag != 0)
        out += cp24(cp) + struct.pack("<BB", len(mapping), tag)
        for c in mapping:
            out += cp24(c)
    return out


def build_combining(data):
    classes = {}
    for cp, fields in data.items():
        ccc = int(fields[3])
        if ccc:
            classes.setdefault(ccc, set()).add(cp)
    out = bytearray()
    for ccc in sorted(classes):
        ranges = ranges_of(classes[ccc])
        for start in range(0, len(ranges), 255):  # the range count is one byte
            chunk = ranges[start:start + 255]
            out += struct.pack("<BB", ccc, len(chunk))
            for first, last in chunk:
                out += cp24(first) + cp24(last)
    return out


def build_composition(ucd, raw):
    excluded = set()
    for fields in data_lines(os.path.join(ucd, "DerivedNormalizationProps.txt")):
        if fields[1] == "Full_Composition_Exclusion":
            first, last = code_range(fields[0])
            excluded.update(range(first, last + 1))
    entries = []
    for cp, (tag, mapping) in raw.items():
        if len(mapping) < 2:
            continue
        # Canonical pairs are the primary composites of the standard composition; excluded
        # characters never come back out of it, so they are left out of the table.
        if tag == 0 and cp in excluded:
            continue
        entries.append((mapping[0], 1 if tag else 0, mapping, cp, tag))
    entries.sort()
    out = bytearray(struct.pack("<I", len(entries)))
    for _, _, mapping, cp, tag in entries:
        out += cp24(cp) + struct.pack("<BB", len(mapping), tag)
        for c in mapping:
            out += cp24(c)
    return out


def build_numbers(data):
    records = []
    for cp, fields in sorted(data.items()):
        if fields[8]:
            num, _, den = fields[8].partition("/")
            records.append((cp, int(num), int(den or "1")))
    out = bytearray(struct.pack("<I", len(records)))
    for cp, num, den in records:
        out += cp24(cp) + struct.pack("<qi", num, den)
    return out


def c_array(name, blob):
    lines = [f"const unsigned char {name}[] = {{"]
    for i in range(0, len(blob), 24):
        lines.append("    " + ",".join(str(b) for b in blob[i:i + 24]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    ucd, output = sys.argv[1], sys.argv[2]
    data = read_unicode_data(ucd)
    raw = raw_decompositions(data)
    blobs = [
        ("CATEGORIES", build_categories(ucd, data)),
        ("CASE", build_case(ucd, data)),
        ("DECOMPOSITION", build_decomposition(raw)),
        ("COMBINING", build_combining(data)),
        ("COMPOSITION", build_composition(ucd, raw)),
        ("NUMBERS", build_numbers(data)),
    ]
    parts = ["// Generated by unicode_data_gen.py from the Unicode Character Database. Do not edit.",
             '#include "components/core/unicode_resources.h"', "", "namespace sv {", "namespace {"]
    for name, blob in blobs:
        parts.append(c_array("k" + name.capitalize(), blob))
    parts += ["} // namespace", "",
              "std::span<const EmbeddedResource> EmbeddedUnicodeResources()", "{",
              "    static const EmbeddedResource resources[] = {"]
    for name, blob in blobs:
        parts.append(f'        {{"{name}", k{name.capitalize()}, sizeof k{name.capitalize()}}},')
    parts += ["    };", "    return resources;", "}", "", "} // namespace sv", ""]
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("\n".join(parts))
    os.replace(tmp, output)


if __name__ == "__main__":
    main()

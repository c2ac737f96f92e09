#!/usr/bin/env python3
"""Checks the UI string tables and compiles them into a C++ source file.

Usage: strings_compile.py --output FILE.cpp TABLE.txt...

Each table file holds the texts of one language (format: see the head of any file in
resources/strings). The tables must together hold exactly the thirteen UI languages, each
under the LANGID the loader looks for. Every language must have every id that the English
table has, apart from the known gaps below; no table may hold an id that English lacks; a
translation keeps the printf conversions of its English text in the same order, the same
number of line breaks and, where English has one, one "&" accelerator.

Any broken rule is reported as "file:line: message" on standard error, nothing is written
(an earlier output is removed) and the exit status is 1, so the build stops.
"""

import argparse
import os
import re
import sys
import tempfile
import unicodedata

ENGLISH = 0x0409

# The LANGIDs the string tables are stored under (Arabic and Spanish under their primary
# language with the neutral sublanguage).
EXPECTED_LANGIDS = {
    0x0001: "Arabic",
    0x0804: "Chinese (Simplified)",
    0x0404: "Chinese (Traditional)",
    0x0405: "Czech",
    0x0409: "English (United States)",
    0x040C: "French",
    0x0407: "German",
    0x0411: "Japanese",
    0x0412: "Korean",
    0x0416: "Portuguese (Brazil)",
    0x0419: "Russian",
    0x000A: "Spanish",
    0x041F: "Turkish",
}

# The ranges the program's string ids lie in.
ID_RANGES = [
    (102, 115), (117, 119), (122, 134), (137, 138), (140, 145), (147, 157), (169, 176),
    (301, 340), (349, 358), (401, 403), (411, 411), (421, 427), (431, 453), (32791, 32799),
]

# Texts that single languages do not have: "Map options" has no Portuguese (Brazil) text,
# and the backup dialog's channel selection exists only in English, Japanese, Korean,
# Russian and Chinese (Traditional).
_CHANNEL_IDS = {424, 425, 426, 427}
_CHANNEL_LANGS = {0x0409, 0x0411, 0x0412, 0x0419, 0x0404}
GAPS = {lang: set() for lang in EXPECTED_LANGIDS}
GAPS[0x0416].add(117)
for _lang in EXPECTED_LANGIDS:
    if _lang not in _CHANNEL_LANGS:
        GAPS[_lang] |= _CHANNEL_IDS

# A printf conversion as the program's format calls use them ("%%" included, so a stray
# percent sign is caught too).
CONVERSION = re.compile(
    r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*)?)?(?:hh|h|ll|l|L|z|j|t|I64|I32)?[diouxXcsSpeEfgGaA])")
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"'}


class Table:
    def __init__(self, path):
        self.path = path
        self.langid = None
        self.langid_line = 0
        self.texts = {}  # id -> text
        self.lines = {}  # id -> line number


def in_ranges(string_id):
    return any(lo <= string_id <= hi for lo, hi in ID_RANGES)


def parse_text(rest, where, errors):
    """The text part of an entry line, quotes removed and escapes resolved; None on error."""
    quoted = rest.startswith('"')
    raw = rest[1:] if quoted else rest
    if not quoted and raw != raw.rstrip(" \t"):
        errors.append(f"{where}: text ends with a blank; put it in double quotes if the blank belongs to it")
        return None
    out = []
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == "\\":
            if i + 1 >= len(raw) or raw[i + 1] not in ESCAPES:
                errors.append(f"{where}: unknown escape '{raw[i:i + 2]}' (use \\n, \\t, \\\\ or \\\")")
                return None
            out.append(ESCAPES[raw[i + 1]])
            i += 2
            continue
        if c == '"':
            if quoted and i == len(raw) - 1:
                return "".join(out)
            errors.append(f"{where}: a double quote inside a text must be written \\\"")
            return None
        out.append(c)
        i += 1
    if quoted:
        errors.append(f"{where}: quoted text has no closing quote")
        return None
    return "".join(out)


def parse_table(path, errors):
    table = Table(path)
    try:
        with open(path, encoding="utf-8", newline="") as f:
            content = f.read()
    except (OSError, UnicodeDecodeError) as e:
        errors.append(f"{path}: cannot be read as UTF-8 text: {e}")
        return None
    if content.startswith("\ufeff"):
        content = content[1:]
    for number, line in enumerate(content.split("\n"), 1):
        line = line.rstrip("\r")
        where = f"{path}:{number}"
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith("@"):
            m = re.fullmatch(r"@langid\s+(0[xX][0-9A-Fa-f]{1,4}|\d{1,5})\s*", line)
            if not m:
                errors.append(f"{where}: unknown directive (only '@langid 0xNNNN' is known)")
                continue
            if table.langid is not None:
                errors.append(f"{where}: second @langid (first on line {table.langid_line})")
                continue
            table.langid = int(m.group(1), 0)
            table.langid_line = number
            continue
        m = re.match(r"(\d+)[ \t]+(.*)\Z", line)
        if not m:
            errors.append(f"{where}: expected a string id, a tab or spaces, then the text")
            continue
        string_id = int(m.group(1))
        text = parse_text(m.group(2), where, errors)
        if text is None:
            continue
        if text == "":
            errors.append(f"{where}: empty text for id {string_id}; leave the id out instead")
            continue
        if string_id in table.texts:
            errors.append(f"{where}: id {string_id} appears twice (first on line {table.lines[string_id]})")
            continue
        table.texts[string_id] = text
        table.lines[string_id] = number
    if table.langid is None:
        errors.append(f"{path}: no '@langid 0xNNNN' line")
        return None
    return table


def accelerators(text):
    """Number of '&' marks that underline a letter ("&&" is a literal ampersand)."""
    return text.replace("&&", "").count("&")


def stray_percent(text):
    return "%" in CONVERSION.sub("", text)


def check_tables(tables, errors):
    by_lang = {}
    for t in tables:
        where = f"{t.path}:{t.langid_line}"
        if t.langid not in EXPECTED_LANGIDS:
            errors.append(f"{where}: LANGID 0x{t.langid:04X} is not one of the UI languages")
        elif t.langid in by_lang:
            errors.append(f"{where}: LANGID 0x{t.langid:04X} is already stored by {by_lang[t.langid].path}")
        else:
            by_lang[t.langid] = t
    for langid, name in EXPECTED_LANGIDS.items():
        if langid not in by_lang:
            errors.append(f"no string table for {name} (LANGID 0x{langid:04X})")
    english = by_lang.get(ENGLISH)
    if english is None:
        return by_lang
    for string_id, text in english.texts.items():
        if not in_ranges(string_id):
            errors.append(f"{english.path}:{english.lines[string_id]}: id {string_id} lies outside the program's string id ranges")
    for langid, t in sorted(by_lang.items()):
        if t is english:
            continue
        gaps = GAPS[langid]
        for string_id in sorted(english.texts):
            if string_id not in t.texts and string_id not in gaps:
                errors.append(f"{t.path}: missing id {string_id} (English: {english.texts[string_id]!r})")
        for string_id, text in sorted(t.texts.items()):
            where = f"{t.path}:{t.lines[string_id]}"
            if string_id in gaps:
                errors.append(f"{where}: id {string_id} must have no text in this language")
                continue
            if string_id not in english.texts:
                errors.append(f"{where}: id {string_id} is not in the English table")
                continue
            source = english.texts[string_id]
            want, got = CONVERSION.findall(source), CONVERSION.findall(text)
            if got != want:
                errors.append(f"{where}: placeholders {got} differ from the English {want}")
            elif stray_percent(text):
                errors.append(f"{where}: a '%' that is no placeholder (write '%%' for a percent sign)")
            if text.count("\n") != source.count("\n"):
                errors.append(f"{where}: {text.count(chr(10))} line breaks where English has {source.count(chr(10))}")
            if accelerators(source) and accelerators(text) != 1:
                errors.append(f"{where}: needs exactly one '&' accelerator, as the English text has")
    return by_lang


def cpp_literal(text):
    """A C++ string literal of the text; UTF-8 stays readable, controls become escapes."""
    out = ['"']
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif ord(c) < 0x80 and not c.isprintable():
            out.append(f"\\{ord(c):03o}")
        elif unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp", "Co", "Cn"):
            # Invisible marks (bidi controls among them) stay visible in the source.
            out.append(f"\\U{ord(c):08X}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def render(by_lang):
    lines = [
        "// Generated by tools/strings_compile.py from resources/strings/*.txt. Do not edit.",
        '#include "ui/lang/StringTables.h"',
        "",
        "namespace {",
    ]
    for langid, t in sorted(by_lang.items()):
        lines.append(f"// {EXPECTED_LANGIDS[langid]} ({os.path.basename(t.path)})")
        lines.append(f"constexpr LangStringEntry kTable{langid:04X}[] = {{")
        for string_id in sorted(t.texts):
            lines.append(f"    {{{string_id}, {cpp_literal(t.texts[string_id])}}},")
        lines.append("};")
    lines.append("constexpr LangStringTable kTables[] = {")
    for langid in sorted(by_lang):
        lines.append(f"    {{0x{langid:04X}, kTable{langid:04X}}},")
    lines += [
        "};",
        "}  // namespace",
        "",
        "std::span<const LangStringTable> CompiledStringTables() { return kTables; }",
        "",
    ]
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True, help="C++ source to write")
    parser.add_argument("tables", nargs="+", help="string table files, one per language")
    args = parser.parse_args(argv)

    errors = []
    tables = [t for t in (parse_table(p, errors) for p in args.tables) if t is not None]
    by_lang = check_tables(tables, errors)
    if errors:
        for e in errors:
            print(e, file=sys.stderr)
        print(f"strings_compile: {len(errors)} problem(s) in the string tables", file=sys.stderr)
        try:
            os.remove(args.output)
        except FileNotFoundError:
            pass
        return 1

    source = render(by_lang)
    folder = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".strings_compile.")
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(source)
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""Font transforms for make_fonts.sh (python3-fonttools).

inter SRC DST STYLE      Inter with tabular figures by default, as "Inter BQ".
check-mono FILES...      Fails when a monospaced face has contextual alternates.
inter-licence SRC DST    The OFL text of Debian's copyright file, as plain text.
"""
import sys

from fontTools.ttLib import TTFont

FAMILY = "Inter BQ"


def lookups_of(gsub, tag):
    indexes = []
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag == tag:
            indexes.extend(record.Feature.LookupListIndex)
    return sorted(set(indexes))


def single_substitutions(gsub, tag):
    """The glyph-to-glyph mapping of a feature made of single substitutions."""
    mapping = {}
    for index in lookups_of(gsub, tag):
        lookup = gsub.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            if lookup.LookupType == 7:  # extension
                sub = sub.ExtSubTable
            if not hasattr(sub, "mapping"):
                raise SystemExit(f"make_fonts: {tag} lookup {index} is not a single substitution")
            for src, dst in sub.mapping.items():
                mapping.setdefault(src, dst)
    return mapping


def make_inter(src, dst, style):
    font = TTFont(src, recalcTimestamp=False)
    gsub = font["GSUB"].table
    if not lookups_of(gsub, "calt"):
        raise SystemExit("make_fonts: Inter has no contextual alternates")
    tnum = single_substitutions(gsub, "tnum")
    if not tnum:
        raise SystemExit("make_fonts: Inter has no tabular figures")
    changed = 0
    for table in font["cmap"].tables:
        if not table.isUnicode():
            continue
        for code, glyph in list(table.cmap.items()):
            if glyph in tnum:
                table.cmap[code] = tnum[glyph]
                changed += 1
    if changed == 0:
        raise SystemExit("make_fonts: no character was remapped to a tabular figure")

    # One family for all weights on every platform: family and style names
    # (1, 2), no typographic names (16, 17); the weight class tells them apart.
    name = font["name"]
    full = FAMILY if style == "Regular" else f"{FAMILY} {style}"
    postscript = "InterBQ-" + style
    for record in list(name.names):
        if record.nameID in (16, 17, 21, 22):
            name.removeNames(nameID=record.nameID)
    for platform, enc, lang in ((3, 1, 0x409), (1, 0, 0)):
        name.setName(FAMILY, 1, platform, enc, lang)
        name.setName(style, 2, platform, enc, lang)
        name.setName(f"{postscript};Inter BQ tabular figures", 3, platform, enc, lang)
        name.setName(full, 4, platform, enc, lang)
        name.setName(postscript, 6, platform, enc, lang)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        top.FamilyName = FAMILY
        top.FullName = full
    font.save(dst)


def check_mono(paths):
    for path in paths:
        font = TTFont(path)
        if "GSUB" in font and lookups_of(font["GSUB"].table, "calt"):
            raise SystemExit(f"make_fonts: {path} has contextual alternates")


def inter_licence(src, dst):
    lines = open(src, encoding="utf-8").read().splitlines()
    start = lines.index("License: OFL-1.1") + 1
    body = []
    for line in lines[start:]:
        if not line.startswith(" "):
            break
        text = line[1:]
        body.append("" if text == "." else text)
    header = [
        "Copyright 2016-2022 The Inter Project Authors (https://github.com/rsms/inter)",
        "",
        "Inter BQ is a Modified Version of Inter: renamed, and its character map",
        "points the digits at their tabular forms. No other change.",
        "",
        "This Font Software is licensed under the SIL Open Font License, Version 1.1.",
        "",
    ]
    with open(dst, "w", encoding="utf-8") as out:
        out.write("\n".join(header + body) + "\n")


def main(argv):
    if argv[1] == "inter":
        make_inter(argv[2], argv[3], argv[4])
    elif argv[1] == "check-mono":
        check_mono(argv[2:])
    elif argv[1] == "inter-licence":
        inter_licence(argv[2], argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Checks that no Kiv source hands image bytes to JUCE's image loaders.

JUCE's PNG loader long-jumps through dead frames on a truncated or corrupt
file and its JPEG error handler returns into libjpeg, so image data from
outside (files, base64 text, SVG data: images, icons) is decoded only by
Kiv's own codecs (graphics/imagecodec.h). This check fails on any call of
JUCE's loading entry points in a C or C++ source of the tree:
ImageFileFormat::loadFrom, ImageCache, findImageFormatForStream and an
image format's decodeImage. Comments are not code and are skipped.

build*/ and third_party/ are not Kiv's sources and are not checked.

Usage: tools/check_image_loaders.py [ROOT]   exit 1 and list every use
       tools/check_image_loaders.py --self-test
"""
import os
import pathlib
import re
import sys
import tempfile

SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp", ".cc", ".mm", ".inc"}
SKIPPED = {"third_party", ".git"}
FORBIDDEN = re.compile(r"ImageFileFormat\s*::\s*loadFrom|\bImageCache\b|"
                       r"findImageFormatForStream|\.\s*decodeImage\s*\(|->\s*decodeImage\s*\(")
COMMENT = re.compile(r"//.*$")


def uses(root):
    root = pathlib.Path(root)
    found = []
    paths = []
    for folder, subfolders, files in os.walk(root):
        if pathlib.Path(folder) == root:
            subfolders[:] = [d for d in subfolders
                             if d not in SKIPPED and not d.startswith("build")]
        paths.extend(pathlib.Path(folder) / f for f in files)
    for path in sorted(paths):
        rel = path.relative_to(root)
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        in_block = False
        for number, line in enumerate(text.splitlines(), 1):
            code = line
            if in_block:
                end = code.find("*/")
                if end < 0:
                    continue
                code = code[end + 2:]
                in_block = False
            code = re.sub(r"/\*.*?\*/", "", code)
            start = code.find("/*")
            if start >= 0:
                code = code[:start]
                in_block = True
            code = COMMENT.sub("", code)
            if FORBIDDEN.search(code):
                found.append(f"{rel.as_posix()}:{number}: decode outside image data with "
                             "kiv_image_decode (graphics/imagecodec.h), not JUCE's loaders")
    return found


def self_test():
    cases = [
        ("load from a file", "a/x.cpp", "auto i = juce::ImageFileFormat::loadFrom(f);\n", False),
        ("image cache", "a/x.cpp", "juce::ImageCache::getFromMemory(p, n);\n", False),
        ("format by stream", "a/x.h", "ImageFileFormat::findImageFormatForStream(s);\n", False),
        ("decode through a format", "a/x.cpp", "juce::PNGImageFormat png; png.decodeImage(s);\n",
         False),
        ("own codec", "a/x.cpp", "auto i = kiv_image_decode(p, n);\n", True),
        ("line comment", "a/x.cpp", "// never ImageCache::getFromFile here\n", True),
        ("block comment", "a/x.cpp", "/* not ImageFileFormat::loadFrom\n  nor ImageCache */\n",
         True),
        ("writing is fine", "a/x.cpp", "jpeg.writeImageToStream(image, out);\n", True),
        ("third party is not Kiv's", "third_party/x.cpp", "ImageCache::getFromFile(f);\n", True),
        ("build trees are not Kiv's", "build/test/x.cpp", "ImageCache::getFromFile(f);\n",
         True),
    ]
    failed = 0
    for title, rel, text, sound in cases:
        with tempfile.TemporaryDirectory() as tmp:
            p = pathlib.Path(tmp) / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text, encoding="utf-8")
            got = uses(tmp)
            if (not got) != sound:
                failed += 1
                print(f"FAIL {title}: expected {'no use' if sound else 'a use'}, got {got}")
    print(f"image loaders self-test: {len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = uses(root)
    for line in found:
        print(line)
    print(f"image loaders: {len(found)} use(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

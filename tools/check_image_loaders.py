#!/usr/bin/env python3
"""Checks that no Kiv source hands image bytes to JUCE's image loaders,
and that only the SVG code hands XML text to JUCE's XML and SVG readers.

JUCE's PNG loader long-jumps through dead frames on a truncated or corrupt
file and its JPEG error handler returns into libjpeg, so image data from
outside (files, base64 text, SVG data: images, icons) is decoded only by
Kiv's own codecs (graphics/imagecodec.h). This check fails on any call of
JUCE's loading entry points in a C or C++ source of the tree:
ImageFileFormat::loadFrom, ImageCache, findImageFormatForStream and an
image format's decodeImage. Comments are not code and are skipped.

JUCE's XML reader and SVG parser recurse once a level of nesting, and the
SVG parser decodes data: images with those loaders and opens other links
as files: text reaches them only after Kiv's SVG pre-check
(graphics/svg_precheck.h). So parseXML (and its variants), XmlDocument and
the Drawable makers that read SVG or image data (createFromSVG,
createFromSVGFile, createFromImageData, createFromImageFile) may be called
only in the SVG sources of graphics/ (graphics/jsvg*.cpp,
graphics/svg*.cpp).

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
SVG_READERS = re.compile(r"\bparseXML\w*\s*\(|\bXmlDocument\b|\bcreateFromSVG\w*\s*\(|"
                         r"\bcreateFromImage(Data|File)\s*\(")
SVG_SOURCES = re.compile(r"^graphics/(jsvg|svg)[^/]*\.cpp$")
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
            if SVG_READERS.search(code) and not SVG_SOURCES.match(rel.as_posix()):
                found.append(f"{rel.as_posix()}:{number}: make SVG pictures with the jsvg "
                             "functions (graphics/jgraphics_svg.h), which pre-check the text; "
                             "JUCE's XML and SVG readers are called only there")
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
        ("XML reader outside the SVG code", "view/x.cpp", "auto x = juce::parseXML(text);\n",
         False),
        ("XML reader variant", "a/x.cpp", "parseXMLIfTagMatches(t, \"svg\");\n", False),
        ("XML document", "a/x.h", "juce::XmlDocument doc(text);\n", False),
        ("SVG maker outside the SVG code", "graphics/surface.cpp",
         "auto d = juce::Drawable::createFromSVG(*xml);\n", False),
        ("SVG file maker", "a/x.cpp", "Drawable::createFromSVGFile(f);\n", False),
        ("image data maker", "a/x.cpp", "Drawable::createFromImageData(p, n);\n", False),
        ("SVG code reads SVG", "graphics/jsvg.cpp",
         "auto x = juce::parseXML(t);\nauto d = juce::Drawable::createFromSVG(*x);\n", True),
        ("pre-check may read XML", "graphics/svg_precheck.cpp", "juce::parseXML(t);\n", True),
        ("SVG code of another folder", "view/jsvg.cpp", "juce::parseXML(t);\n", False),
        ("SVG code in a subfolder", "graphics/x/jsvg.cpp", "juce::parseXML(t);\n", False),
        ("a name that only starts alike", "a/x.cpp", "parseXMLish = 1;\n", True),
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
    print(f"image loaders and SVG readers: {len(found)} use(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

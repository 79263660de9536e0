#!/usr/bin/env python3
"""Checks that Kiv's folders include each other only downwards.

Two rules, over every quoted or angled include that names a Kiv folder:

1. kernel/ and data/ are one layer in two folders. No file of theirs includes
   a header of files/ or of any later folder (they reach later subsystems
   through the hook table in kernel/hooks.h), nor the umbrella kiv.h, which
   pulls in every layer.
2. A file of files/ or of any later folder includes another folder's
   `*_internal.h` only when that folder declares the header shared: the file
   `<folder>/SHARED_INTERNAL` lists such headers by name, one a line
   (`#` starts a comment).
3. The folders above files/ (app/, patcher/, box/, objects/ and the later
   ones) are one application layer: they include each other's public
   headers either way, but no file of files/ includes one of theirs (files/
   reaches them through kernel/hooks.h, as the base layer does).

tests/, fuzz/ and bench/ look inside the folders they test and are not
checked.

Usage: tools/check_layering.py [ROOT]   exit 1 and list every breach
       tools/check_layering.py --self-test
"""
import os
import pathlib
import re
import sys
import tempfile

# The subsystem folders in build order (the list in the top CMakeLists.txt).
FOLDERS = ["kernel", "data", "files", "app", "patcher", "box", "objects", "graphics",
           "view", "window", "dataview", "controls", "params", "midi", "browser", "docs",
           "project", "web", "api", "platform"]
BASE_LAYER = {"kernel", "data"}
FILES_LAYER = "files"
# Every folder after files/ except platform/, which serves all layers.
APP_LAYER = set(FOLDERS[FOLDERS.index(FILES_LAYER) + 1:]) - {"platform"}
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cpp", ".cc", ".mm", ".inc"}
SHARED_LIST = "SHARED_INTERNAL"

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def shared_headers(root, folder):
    listing = root / folder / SHARED_LIST
    if not listing.is_file():
        return set()
    names = set()
    for line in listing.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.add(line)
    return names


def resolve(root, source, included):
    """The include as a path relative to ROOT ("files/path.h"), or None when
    it names no Kiv folder (system and library headers)."""
    if included.startswith("."):
        target = os.path.normpath(os.path.join(os.path.dirname(source), included))
    elif "/" not in included and (root / os.path.dirname(source) / included).is_file():
        target = os.path.join(os.path.dirname(source), included)
    else:
        target = os.path.normpath(included)
    if target == "kiv.h" or target == "include/kiv.h":
        return "include/kiv.h"
    parts = pathlib.PurePosixPath(target).parts
    if not parts or parts[0] not in FOLDERS:
        return None
    return target


def breaches(root):
    root = pathlib.Path(root)
    shared = {folder: shared_headers(root, folder) for folder in FOLDERS}
    found = []
    for folder in FOLDERS:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            source = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, source, m.group(1))
                if target is None:
                    continue
                where = f"{source}:{number}: includes {m.group(1)}"
                other = pathlib.PurePosixPath(target).parts[0]
                if folder in BASE_LAYER:
                    if target == "include/kiv.h" or other not in BASE_LAYER:
                        found.append(f"{where}: kernel/ and data/ include only each other; "
                                     "reach later subsystems through kernel/hooks.h")
                    continue
                if folder == FILES_LAYER and other in APP_LAYER:
                    found.append(f"{where}: files/ includes no header of the application "
                                 "layer; reach it through kernel/hooks.h")
                    continue
                name = pathlib.PurePosixPath(target).name
                if (other != folder and other in FOLDERS and name.endswith("_internal.h")
                        and name not in shared[other]):
                    found.append(f"{where}: private to {other}/ (list it in "
                                 f"{other}/{SHARED_LIST} to share it)")
    return found


def self_test():
    # Each case: files to write (path -> text) and whether the tree is sound.
    cases = [
        ("base layer includes itself", {"kernel/a.h": '#include "data/b.h"\n',
                                        "data/b.h": '#include "kernel/c_internal.h"\n'}, True),
        ("kernel header includes files", {"kernel/a.h": '#include "files/path.h"\n'}, False),
        ("data source includes app, angled", {"data/a.cpp": "#  include <app/app.h>\n"},
         False),
        ("data includes the umbrella", {"data/a.cpp": '#include "kiv.h"\n'}, False),
        ("kernel includes platform", {"kernel/a.cpp": '#include "platform/linuxfs.h"\n'},
         False),
        ("relative climb out of kernel", {"kernel/a.h": '#include "../files/x.h"\n'}, False),
        ("system headers are not Kiv's", {"kernel/a.h": "#include <vector>\n"
                                                        '#include "juce_core/juce_core.h"\n'},
         True),
        ("later folder, private header", {"files/a.cpp": '#include "kernel/obj_internal.h"\n'},
         False),
        ("later folder, declared shared", {"files/a.cpp": '#include "kernel/obj_internal.h"\n',
                                           "kernel/SHARED_INTERNAL":
                                               "# used by files\nobj_internal.h\n"}, True),
        ("shared list names another header", {"files/a.cpp": '#include "data/x_internal.h"\n',
                                              "data/SHARED_INTERNAL": "y_internal.h\n"},
         False),
        ("own private header", {"files/a.cpp": '#include "files/path_internal.h"\n',
                                "files/b.cpp": '#include "path_internal.h"\n'}, True),
        ("later folder includes public headers", {"app/a.cpp": '#include "files/path.h"\n'
                                                               '#include "kiv.h"\n'}, True),
        ("tests look inside", {"tests/files/a.cpp": '#include "kernel/obj_internal.h"\n'},
         True),
        ("files includes the application layer", {"files/a.cpp": '#include "app/clipboard.h"\n'},
         False),
        ("files header includes the patcher", {"files/a.h": '#include "patcher/jpatcher.h"\n'},
         False),
        ("files includes platform", {"files/a.cpp": '#include "platform/linuxfs.h"\n'}, True),
        ("the application layer includes itself both ways",
         {"app/a.cpp": '#include "patcher/jpatcher.h"\n',
          "patcher/b.cpp": '#include "app/clipboard.h"\n#include "box/jbox.h"\n',
          "box/c.cpp": '#include "objects/maker.h"\n'}, True),
        ("commented-out include is ignored",
         {"app/a.cpp": '// #include "kernel/obj_internal.h"\n'}, True),
    ]
    failed = 0
    for title, files, sound in cases:
        with tempfile.TemporaryDirectory() as tmp:
            for rel, text in files.items():
                p = pathlib.Path(tmp) / rel
                p.parent.mkdir(parents=True, exist_ok=True)
                p.write_text(text, encoding="utf-8")
            got = breaches(tmp)
            if (not got) != sound:
                failed += 1
                print(f"FAIL {title}: expected {'no breach' if sound else 'a breach'}, "
                      f"got {got}")
    print(f"layering self-test: {len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = breaches(root)
    for line in found:
        print(line)
    print(f"layering: {len(found)} breach(es)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

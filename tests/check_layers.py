#!/usr/bin/env python3
"""Fails when an include runs against the dependency direction.

The engine's layers, lowest first: platform, crypt, unpack, archive, extract,
sfx. A file of a layer includes headers of its own layer and of the layers
below it. The writer (pack) stands beside the reader: it includes pack, crypt,
platform, the format definitions of archive/ that reader and writer share,
and the PPM model of unpack/ that encoder and decoder share; never the reader
itself, the decoders, extract or sfx. The tools include anything.

The POSIX and Win32 implementations below src/platform are private to the
platform layer: everything else reaches them through the platform/*.h
headers (platform/win.h picks the implementation). That holds for tests,
benchmarks and fuzz targets too.

usage: check_layers.py [REPOSITORY]   (default: the folder above this script)
"""
import os
import re
import sys

LAYERS = ["platform", "crypt", "unpack", "archive", "extract", "sfx"]

# The block format's shared definitions: the only archive/ headers the writer
# may use.
FORMAT_HEADERS = {"archive/format.h", "archive/encoded_name.h", "archive/extended_times.h"}
# The context model is one piece of code for both directions: the encoder must
# evolve it exactly as the decoder does.
SHARED_MODEL_HEADERS = {"unpack/ppm_model.h"}

PRIVATE_PLATFORM = ("platform/posix/", "platform/win32/")

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
CHECKED_TREES = ["src", "tests", "bench", "fuzz"]

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def allowed(folder, header):
    """Whether a file of src/<folder> may include `header` ("layer/file.h")."""
    target = header.split("/", 1)[0]
    if folder == "tools" or target == folder:
        return True
    if folder == "pack":
        return target in ("crypt", "platform") or header in FORMAT_HEADERS or header in SHARED_MODEL_HEADERS
    if folder in LAYERS:
        return target in LAYERS and LAYERS.index(target) <= LAYERS.index(folder)
    return True


def project_header(src, including_file, name):
    """The include as a path below src/ ("extract/x.h"), or None when it names
    no file of the project (a system or library header)."""
    candidates = [os.path.join(os.path.dirname(including_file), name), os.path.join(src, name)]
    for path in candidates:
        if os.path.isfile(path):
            rel = os.path.relpath(os.path.realpath(path), os.path.realpath(src))
            if not rel.startswith(".."):
                return rel.replace(os.sep, "/")
    return None


def violations(repo):
    src = os.path.join(repo, "src")
    for tree in CHECKED_TREES:
        for root, _dirs, files in os.walk(os.path.join(repo, tree)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                rel = os.path.relpath(path, repo).replace(os.sep, "/")
                yield from file_violations(src, path, rel)


def file_violations(src, path, rel):
    parts = rel.split("/")
    folder = parts[1] if parts[0] == "src" and len(parts) > 2 else None
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = project_header(src, path, match.group(1))
            if header is None:
                continue
            if header.startswith(PRIVATE_PLATFORM) and folder != "platform":
                yield f"{rel}:{number}: includes {header}, private to the platform layer"
            elif folder is not None and not allowed(folder, header):
                yield f"{rel}:{number}: {folder} includes {header} against the dependency direction"


def main():
    repo = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = list(violations(repo))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layering")
        return 1
    print("includes follow the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main())

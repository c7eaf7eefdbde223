#!/usr/bin/env python3
"""Lays out the benchmarks' extra application bundles in an emulated Mac.

Usage: make-bundles.py APPLICATIONS COUNT EXECUTABLE [NAME...]

COUNT bundles under APPLICATIONS/Extra (every tenth claims a URL scheme), ten under
APPLICATIONS/Running for the neighbour that keeps applications running, and one bundle
APPLICATIONS/NAME.app for each NAME; each with an executable of its own (a copy of EXECUTABLE),
as on a Mac, and an Info.plist padded to the size of a real one.
"""
import os
import shutil
import sys

applications, count, executable = sys.argv[1], int(sys.argv[2]), sys.argv[3]
padding = "x" * 2048


def bundle(folder, name, identifier, scheme):
    path = os.path.join(folder, name + ".app")
    os.makedirs(os.path.join(path, "Contents", "MacOS"))
    schemes = ("<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array>"
               "<string>%s</string></array></dict></array>" % scheme) if scheme else ""
    with open(os.path.join(path, "Contents", "Info.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                "<key>CFBundleIdentifier</key><string>%s</string>"
                "<key>CFBundleExecutable</key><string>Extra</string>"
                "<key>CFBundleName</key><string>%s</string>"
                "<key>NSHumanReadableCopyright</key><string>%s</string>%s</dict></plist>\n"
                % (identifier, name, padding, schemes))
    shutil.copy2(executable, os.path.join(path, "Contents", "MacOS", "Extra"))


for i in range(count):
    bundle(os.path.join(applications, "Extra"), "Extra %d" % i, "com.example.extra.%d" % i,
           "x-extra-%d" % i if i % 10 == 0 else "")
for i in range(10):
    bundle(os.path.join(applications, "Running"), "Running %d" % i, "com.example.running.%d" % i, "")
for name in sys.argv[4:]:
    bundle(applications, name, "com.example." + name.lower(), "")

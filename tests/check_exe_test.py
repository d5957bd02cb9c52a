#!/usr/bin/python3
"""Tests of tests/check_exe.py on planted faults that a linked copy cannot
show: bytes changed in a copy of setup.exe, and a tiny 64-bit (PE32+)
image built here, so that each row is seen to judge both formats.

Run from the repository's root: python3 -m tests.check_exe_test SETUP_EXE
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile

from tests import check_exe

SETUP_EXE = None
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
X64_GCC = "x86_64-w64-mingw32-gcc"

# A program with a table of addresses (DIR64 fix-ups) and imports from two
# DLLs, linked as the launcher is.
X64_SOURCE = r"""
__declspec(dllimport) void __stdcall ExitProcess(unsigned);
__declspec(dllimport) int __stdcall MessageBoxA(void *, const char *, const char *, unsigned);
static const char *const texts[] = {"first text", "second text", "third text"};
const char *const *volatile table = texts;
void Start(void) { MessageBoxA(0, table[1], table[2], 0x30); ExitProcess(0); }
"""
X64_LINK = ["-Os", "-nostdlib", "-s", "-mwindows", "-e", "Start",
            "-Wl,--dynamicbase,--nxcompat,--enable-reloc-section,--no-insert-timestamp"]


def rows_of(path):
    return {rule: (ok, found) for rule, _, found, ok in check_exe.evaluate(path)}


class Planted(unittest.TestCase):
    """Copies of an image with bytes changed on purpose."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)

    def changed(self, source, change):
        """A copy of `source` after change(pe, data) edits the bytearray."""
        with open(source, "rb") as f:
            data = bytearray(f.read())
        change(pefile.PE(data=bytes(data)), data)
        path = os.path.join(self.work, "copy-%d.exe" % len(os.listdir(self.work)))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_row(self, path, rule, ok, words=""):
        passed, found = rows_of(path)[rule]
        self.assertEqual(passed, ok, f"{rule}: {found}")
        self.assertIn(words, found)


def addresses_over(pe, data, rva, size):
    """Fills `size` bytes at `rva` with addresses inside the image, one
    after another: what a vendor's pixels may hold by chance."""
    width = check_exe.pointer_size(pe)
    base = pe.OPTIONAL_HEADER.ImageBase
    skip = -rva % width  # where a compiler would put pointers
    offset = pe.get_offset_from_rva(rva + skip)
    for i in range(0, size - skip - width + 1, width):
        value = base + 0x1000 + (i % 0x800)
        data[offset + i:offset + i + width] = value.to_bytes(width, "little")


def text_ending_like_an_address(pe, data, rva, size):
    """Writes a text over the range whose last characters and zero read as
    an address inside the image, placed where a pointer could be."""
    text = b"Setup ends with Z@\0"
    end = (rva + size) // 4 * 4
    offset = pe.get_offset_from_rva(end - len(text))
    data[offset:offset + len(text)] = text


def icon_ranges(pe):
    return check_exe.resource_data_ranges(pe)


def text_range(pe, text):
    """(rva, size) of a constant text in the image."""
    data = pe.__data__
    offset = data.find(text)
    assert offset >= 0, f"{text!r} is not in the image"
    return pe.get_rva_from_offset(offset), len(text)


def drop_fixup(pe, data, index=0):
    """Turns the index-th real fix-up into padding; returns its RVA."""
    entries = [e for block in pe.DIRECTORY_ENTRY_BASERELOC for e in block.entries
               if e.type != check_exe.REL_BASED_ABSOLUTE]
    entry = entries[index]
    at = entry.struct.get_file_offset()
    data[at:at + 2] = b"\0\0"
    return entry.rva


class Launcher(Planted):
    def test_addresses_count_only_where_the_image_can_hold_them(self):
        # A vendor's icon whose pixels look like addresses inside the image
        # is no missing fix-up; the same bytes among the constants are.
        # A text among them whose end reads as an address is no pointer.
        notice = b"Maybe the original file is corrupt"
        cases = [
            ("icon pixels", lambda pe: icon_ranges(pe), addresses_over, True),
            ("constants", lambda pe: [text_range(pe, notice)], addresses_over, False),
            ("a text", lambda pe: [text_range(pe, notice)], text_ending_like_an_address, True),
        ]
        for what, ranges, plant, ok in cases:
            with self.subTest(what):
                def change(pe, data):
                    for rva, size in ranges(pe):
                        plant(pe, data, rva, size)
                path = self.changed(SETUP_EXE, change)
                self.assert_row(path, "BA2009 ASLR", ok)

    def test_a_missing_fixup_fails_naming_its_place(self):
        for index in (0, 15, -1):
            with self.subTest(index=index):
                dropped = []
                path = self.changed(SETUP_EXE, lambda pe, data: dropped.append(
                    drop_fixup(pe, data, index)))
                self.assert_row(path, "BA2009 ASLR", False,
                                "1 addresses not fixed up (first at RVA 0x%X)" % dropped[0])

    def test_high_entropy_rule_does_not_apply(self):
        self.assert_row(SETUP_EXE, "BA2015 high-entropy ASLR", None, "PE32")

    def test_import_directory_faults(self):
        def name_without_terminator(pe, data):
            entry = pe.DIRECTORY_ENTRY_IMPORT[-1]
            offset = pe.get_offset_from_rva(entry.struct.Name)
            section = pe.get_section_by_rva(entry.struct.Name)
            end = section.PointerToRawData + section.SizeOfRawData
            data[offset:end] = b"A" * (end - offset)

        def thunk_outside(pe, data):
            entry = pe.DIRECTORY_ENTRY_IMPORT[0]
            struct.pack_into("<I", data, entry.struct.get_file_offset(), 0x7FFF0000)

        def descriptors_over_lookup(pe, data):
            # The second descriptor's lookup table points at the first
            # descriptor itself.
            d = check_exe.directory(pe, "IMAGE_DIRECTORY_ENTRY_IMPORT")
            entry = pe.DIRECTORY_ENTRY_IMPORT[1]
            struct.pack_into("<I", data, entry.struct.get_file_offset(), d.VirtualAddress)

        cases = [
            ("a DLL name without its zero", name_without_terminator, "no terminating zero"),
            ("a lookup table outside the image", thunk_outside, "outside the image"),
            ("a lookup table over the descriptors", descriptors_over_lookup, "overlapping"),
        ]
        for what, change, words in cases:
            with self.subTest(what):
                self.assert_row(self.changed(SETUP_EXE, change), "import directory", False,
                                words)


class HeaderLayout(Planted):
    """The headers tools/compact_headers.py rewrites, broken after the fact
    (with the checksum made right again, so that only the layout is off)."""

    def test_broken_layouts_fail(self):
        def headers_size(size):
            def change(pe, data):
                at = pe.OPTIONAL_HEADER.get_file_offset() + 60
                struct.pack_into("<I", data, at, size)
                reseal(pe, data)
            return change

        cases = [
            ("headers shorter than the section table", headers_size(0x100), "short of"),
            ("headers not a multiple of the file alignment", headers_size(0x300),
             "not a multiple"),
            ("headers over the code's data", headers_size(0x400), "data at 512"),
        ]
        for what, change, words in cases:
            with self.subTest(what):
                self.assert_row(self.changed(SETUP_EXE, change), "header layout", False,
                                words)

    def test_the_build_passes(self):
        self.assert_row(SETUP_EXE, "header layout", True, "PE header at 0x40")


class SectionsInTheFile(Planted):
    """Section data moved in the file after the link (the copies the build
    links show a section past the end for both architectures)."""

    def test_section_data_overlapping_its_neighbour_fails(self):
        def onto_previous(pe, data):
            # The constants' data read from the code's place.
            code, constants = pe.sections[0], pe.sections[1]
            at = constants.get_file_offset() + 20
            struct.pack_into("<I", data, at, code.PointerToRawData)
            reseal(pe, data)
        self.assert_row(self.changed(SETUP_EXE, onto_previous), "sections in the file", False,
                        "share bytes")

    def test_bytes_after_the_last_section_pass(self):
        # A signature lies after the sections, outside every one of them.
        def append(pe, data):
            data.extend(bytes(520))
        self.assert_row(self.changed(SETUP_EXE, append), "sections in the file", True)

    def test_another_dos_program_fails(self):
        # ld's own DOS part names this text; the build's does not.
        def ld_message(pe, data):
            data[0x2A:0x3C] = b"cannot be run in\r$"
            reseal(pe, data)
        self.assert_row(self.changed(SETUP_EXE, ld_message), "DOS program", False,
                        "differ from the build's, the first at offset 0x2A")


def reseal(pe, data):
    """Writes the checksum of the changed bytes."""
    at = pe.OPTIONAL_HEADER.get_file_offset() + 64
    fixed = pefile.PE(data=bytes(data), fast_load=True)
    struct.pack_into("<I", data, at, fixed.generate_checksum())


class SixtyFourBit(Planted):
    """A tiny PE32+ image, linked here."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        source = os.path.join(cls.folder, "tiny.c")
        with open(source, "w") as f:
            f.write(X64_SOURCE)

        def link(name, *options):
            out = os.path.join(cls.folder, name)
            subprocess.run([X64_GCC, *X64_LINK, *options, "-o", out, source,
                            "-lkernel32", "-luser32"], check=True)
            return out
        cls.image = link("tiny.exe", "-Wl,--high-entropy-va")
        cls.low_entropy = link("low-entropy.exe", "-Wl,--disable-high-entropy-va")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_rows_read_the_64_bit_format(self):
        rows = rows_of(self.image)
        for rule in ("BA2009 ASLR", "BA2010 imports not executable",
                     "BA2015 high-entropy ASLR", "only code executable", "checksum",
                     "Windows GUI", "import directory", "entry in code"):
            with self.subTest(rule):
                self.assertIs(rows[rule][0], True, f"{rule}: {rows[rule][1]}")
        self.assertIn("machine 0x8664 (x86-64), magic 0x20B", rows["Windows GUI"][1])
        self.assertRegex(rows["BA2009 ASLR"][1], r"\b[1-9]\d* fix-ups")

    def test_high_entropy_cleared_fails(self):
        self.assert_row(self.low_entropy, "BA2015 high-entropy ASLR", False,
                        "HIGH_ENTROPY_VA clear")

    def test_a_missing_64_bit_fixup_fails(self):
        dropped = []
        path = self.changed(self.image, lambda pe, data: dropped.append(drop_fixup(pe, data)))
        self.assert_row(path, "BA2009 ASLR", False, "first at RVA 0x%X" % dropped[0])

    def test_dos_part_left_by_ld_passes_and_no_other(self):
        # Linked without the header rewrite, as a build keeps it where the
        # rewrite gains no block.
        self.assert_row(self.image, "DOS program", True, "PE header at 0x80, ld's DOS part")

        def patched(offset, new_bytes):
            def change(pe, data):
                at = data.find(check_exe.LINKER_DOS_TEXT) if offset is None else offset
                data[at:at + len(new_bytes)] = new_bytes
                reseal(pe, data)
            return change

        # ld's text kept in each, the program around it changed.
        cases = [
            ("another text", patched(None, b"That")),
            ("the message read from another offset", patched(0x43, b"\x10")),
            ("another exit call", patched(0x4A, b"\x00")),
            ("bytes after the message", patched(0x7C, b"\xCC")),
            ("execution starting elsewhere (e_ip)", patched(0x14, b"\x02")),
            ("the load image starting elsewhere (e_cparhdr)", patched(0x08, b"\x02")),
        ]
        for what, change in cases:
            with self.subTest(what):
                self.assert_row(self.changed(self.image, change), "DOS program", False,
                                "an unknown DOS part")

    def test_overlapping_address_tables_fail(self):
        path = os.path.join(self.work, "overlapping.exe")
        shutil.copy(self.image, path)
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "overlap_imports.py"),
                        path], check=True)
        self.assert_row(path, "import directory", False, "overlapping")
        self.assert_row(path, "checksum", True)


if __name__ == "__main__":
    SETUP_EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)

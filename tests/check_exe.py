#!/usr/bin/python3
"""Checks the headers and imports of the built setup.exe.

usage: check_exe.py SETUP_EXE
"""
import sys
import unittest

import pefile

EXE = None

# Every function the launcher may import, by DLL.
ALLOWED_IMPORTS = {
    "kernel32.dll": {"GetCurrentDirectoryA", "GetShortPathNameA",
                     "IsDBCSLeadByte", "ExitProcess",
                     # looking up the DLL-search functions at run time
                     "GetVersion", "GetModuleHandleA", "GetProcAddress"},
    "shell32.dll": {"ShellExecuteA"},
    "user32.dll": {"MessageBoxA"},
}
RUNTIME_NAMES = (b"msvcrt", b"ucrtbase", b"api-ms-win-crt", b"libgcc",
                 b"libstdc++", b"libwinpthread", b"mingw")


class SetupExe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.data = f.read()
        cls.pe = pefile.PE(data=cls.data)

    def test_is_a_32_bit_gui_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x14C)  # Intel 386
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, 0x10B)  # PE32
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, 2)  # Windows GUI

    def test_imports_only_kernel32_shell32_user32(self):
        imported = {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports}
                    for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertEqual(set(imported), set(ALLOWED_IMPORTS))
        for dll, names in imported.items():
            self.assertLessEqual(names, ALLOWED_IMPORTS[dll], dll)
        self.assertIn("ShellExecuteA", imported["shell32.dll"])
        self.assertIn("MessageBoxA", imported["user32.dll"])

    def test_names_no_runtime_library(self):
        lowered = self.data.lower()
        for name in RUNTIME_NAMES:
            self.assertNotIn(name, lowered, name)

    def test_has_no_relocations_symbols_or_time_stamp(self):
        reloc = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        self.assertEqual((reloc.VirtualAddress, reloc.Size), (0, 0))
        self.assertTrue(self.pe.FILE_HEADER.Characteristics & 0x0001)  # relocs stripped
        self.assertNotIn(b".reloc", [s.Name.rstrip(b"\0") for s in self.pe.sections])
        self.assertEqual(self.pe.FILE_HEADER.PointerToSymbolTable, 0)
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSymbols, 0)
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)

    def test_starts_in_code_with_no_tls_callbacks(self):
        entry = self.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        section = self.pe.get_section_by_rva(entry)
        self.assertIsNotNone(section)
        self.assertTrue(section.Characteristics & 0x20000000)  # executable
        tls = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
        self.assertEqual(tls.Size, 0)


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""Checks the built setup.exe against a table of rules and prints, for each,
the rule, what is expected and what was found.

usage: check_exe.py SETUP_EXE
       check_exe.py --breaks RULE IMAGE   (IMAGE must fail RULE)

It reads both the 32-bit image (PE32, i386) and the 64-bit one (PE32+,
x86-64); a rule that applies to one format only says "n/a" for the other.
The hardening rules carry the identifiers Microsoft's BinSkim gives them,
so that a vendor who runs BinSkim before shipping sees the same names.
With --breaks the check passes only when the named rule fails on IMAGE:
the build links copies of setup.exe that each break one rule on purpose,
and this shows that the table catches every one of them.
"""
import json
import os
import re
import struct
import sys

import pefile

# The build's own rewrite of the headers, whose MZ header the image must carry.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools"))
import compact_headers  # noqa: E402

# DllCharacteristics
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
NO_SEH = 0x0400
TERMINAL_SERVER_AWARE = 0x8000
# Section characteristics
CNT_UNINITIALIZED_DATA = 0x00000080
MEM_EXECUTE = 0x20000000
MEM_READ = 0x40000000
MEM_WRITE = 0x80000000
# File header characteristics
RELOCS_STRIPPED = 0x0001
# Base relocation types
REL_BASED_ABSOLUTE = 0
REL_BASED_HIGHLOW = 3
REL_BASED_DIR64 = 10
# Optional header magic
PE32 = 0x10B
PE32_PLUS = 0x20B
# Machines, with the optional header each goes with
MACHINES = {0x14C: ("i386", PE32), 0x8664: ("x86-64", PE32_PLUS)}
# The text of the DOS program GNU ld writes in front of the PE headers.
LINKER_DOS_TEXT = b"This program cannot be run in DOS mode"
# Shortest run of printable characters, ended by a zero byte, that is taken
# for a text in the code section. Instruction bytes rarely make one.
TEXT_IN_CODE = 8

# Every function the launcher may import, by DLL.
ALLOWED_IMPORTS = {
    "kernel32.dll": {"GetCurrentDirectoryA", "GetShortPathNameA",
                     "IsDBCSLeadByte", "ExitProcess", "GetLastError",
                     # looking up the DLL-search functions at run time
                     "GetVersion", "GetModuleHandleA", "GetProcAddress",
                     # the program's own folder, named in UTF-16
                     "GetModuleFileNameW", "GetCurrentDirectoryW",
                     "GetFileAttributesW", "GetShortPathNameW"},
    "shell32.dll": {"ShellExecuteA", "ShellExecuteW"},
    "user32.dll": {"MessageBoxA"},
}
REQUIRED_IMPORTS = {"kernel32.dll": {"GetLastError", "ExitProcess"},
                    "shell32.dll": {"ShellExecuteA"},
                    "user32.dll": {"MessageBoxA"}}
# A build with notices in the user's language (VARNOKE_NOTICES, noted in
# the vendor-settings.json beside the image) asks for the language and shows
# its notice in UTF-16 instead (the format language too, for a language pack
# Windows has no identifier for).
WIDE_NOTICE_IMPORTS = {"kernel32.dll": {"GetUserDefaultUILanguage", "GetUserDefaultLangID"},
                       "user32.dll": {"MessageBoxW"}}
WIDE_NOTICE = False
RUNTIME_NAMES = (b"msvcrt", b"ucrtbase", b"api-ms-win-crt", b"libgcc",
                 b"libstdc++", b"libwinpthread", b"mingw")


def directory(pe, name):
    return pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]


def section_name(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


def flags_text(section):
    c = section.Characteristics
    return "".join(letter if c & bit else "-" for letter, bit in
                   (("r", MEM_READ), ("w", MEM_WRITE), ("x", MEM_EXECUTE)))


def section_of(pe, rva):
    return pe.get_section_by_rva(rva)


def is_pe32_plus(pe):
    return pe.OPTIONAL_HEADER.Magic == PE32_PLUS


def pointer_size(pe):
    """Bytes of an address in the image: 8 in PE32+, 4 in PE32."""
    return 8 if is_pe32_plus(pe) else 4


def unpack_pointer(pe, data, offset):
    return struct.unpack_from("<Q" if is_pe32_plus(pe) else "<I", data, offset)[0]


def executable_sections_holding(pe, ranges):
    """Names of executable sections that any (rva, size) range touches."""
    hits = set()
    for rva, size in ranges:
        for section in pe.sections:
            start = section.VirtualAddress
            end = start + max(section.Misc_VirtualSize, section.SizeOfRawData)
            if rva < end and rva + max(size, 1) > start and \
                    section.Characteristics & MEM_EXECUTE:
                hits.add(section_name(section))
    return sorted(hits)


def relocation_targets(pe):
    """The RVAs the base-relocation table fixes up, each an address of the
    image's own width (HIGHLOW in PE32, DIR64 in PE32+); any other kind of
    entry but padding comes back as a tuple naming it."""
    expected = REL_BASED_DIR64 if is_pe32_plus(pe) else REL_BASED_HIGHLOW
    targets = set()
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.type == expected:
                targets.add(entry.rva)
            elif entry.type != REL_BASED_ABSOLUTE:
                targets.add(("unexpected type", entry.type, entry.rva))
    return targets


def resource_data_ranges(pe):
    """(rva, size) of every resource's data: icon pixels and the like."""
    ranges = []

    def walk(entries):
        for entry in entries:
            if hasattr(entry, "directory"):
                walk(entry.directory.entries)
            elif hasattr(entry, "data"):
                ranges.append((entry.data.struct.OffsetToData, entry.data.struct.Size))
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        walk(pe.DIRECTORY_ENTRY_RESOURCE.entries)
    return ranges


def address_free_ranges(pe):
    """Parts of the image that by their format hold no address of the image:
    the resource tree and the resources' own bytes (an icon's pixels may
    look like anything), and the relocation table, which holds RVAs."""
    ranges = resource_data_ranges(pe)
    for name in ("IMAGE_DIRECTORY_ENTRY_RESOURCE", "IMAGE_DIRECTORY_ENTRY_BASERELOC"):
        d = directory(pe, name)
        if d.Size:
            ranges.append((d.VirtualAddress, d.Size))
    return ranges


def text_tails(data, width):
    """Offsets of the windows of `width` bytes that end a text: the zero
    byte that ends a run of at least TEXT_IN_CODE printable characters, and
    the characters before it. "...ryA" and its zero read as 0x00417972."""
    tails = set()
    for start, text in texts_in(data):
        end = start + len(text) + 1
        tails.update(range(end - width, end))
    return tails


def unrelocated_addresses(pe, targets):
    """Places in the loaded image that hold an address inside the image but
    are not fixed up: each would point into the old place after the loader
    moves the image. Looks only where the image can hold an address: in
    code at every byte (an instruction's operand has no alignment), in data
    at every address-aligned place (where compilers and linkers put
    pointers) that is not the end of a text, and nowhere in the parts that
    cannot hold one (see address_free_ranges)."""
    width = pointer_size(pe)
    base = pe.OPTIONAL_HEADER.ImageBase
    end = base + pe.OPTIONAL_HEADER.SizeOfImage
    skipped = address_free_ranges(pe)
    missing = []
    covered = set()
    for target in targets:
        covered.update(range(target, target + width))
    for section in pe.sections:
        data = section.get_data()
        code = section.Characteristics & MEM_EXECUTE
        tails = set() if code else text_tails(data, width)
        first = 0 if code else -section.VirtualAddress % width
        for offset in range(first, max(len(data) - width + 1, 0), 1 if code else width):
            rva = section.VirtualAddress + offset
            if offset in tails or any(start <= rva and rva + width <= start + size
                                      for start, size in skipped):
                continue
            value = unpack_pointer(pe, data, offset)
            if base + 0x1000 <= value < end and rva not in targets and \
                    not covered.intersection(range(rva, rva + width)):
                missing.append(rva)
    return missing


def check_aslr(pe):
    dynamic = bool(pe.OPTIONAL_HEADER.DllCharacteristics & DYNAMIC_BASE)
    stripped = bool(pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED)
    reloc = directory(pe, "IMAGE_DIRECTORY_ENTRY_BASERELOC")
    targets = relocation_targets(pe)
    odd = [t for t in targets if not isinstance(t, int)]
    missing = unrelocated_addresses(pe, {t for t in targets if isinstance(t, int)})
    found = (f"DYNAMIC_BASE {'set' if dynamic else 'clear'}, relocations "
             f"{'stripped' if stripped else 'kept'}, {len(targets)} fix-ups "
             f"in {reloc.Size} bytes, {len(missing)} addresses not fixed up")
    if missing:
        found += " (first at RVA 0x%X)" % missing[0]
    if odd:
        found += f", unexpected fix-up types {odd}"
    # x86 code names its data by absolute address, so a 32-bit image needs
    # fix-ups; x86-64 code reaches its data relative to the instruction
    # pointer, and a 64-bit image may need none, as long as nothing in it
    # holds an address that a move would leave behind (missing is empty) and
    # its relocations are not stripped (Windows then moves it freely).
    needs_table = not is_pe32_plus(pe)
    ok = dynamic and not stripped and not missing and not odd and \
        (not needs_table or (reloc.Size > 0 and bool(targets)))
    return ok, found


def check_high_entropy_va(pe):
    if not is_pe32_plus(pe):
        return None, "PE32: a 32-bit address space has no room for it"
    on = bool(pe.OPTIONAL_HEADER.DllCharacteristics & HIGH_ENTROPY_VA)
    return on, f"HIGH_ENTROPY_VA {'set' if on else 'clear'}"


def check_imports_not_executable(pe):
    width = pointer_size(pe)
    ranges = []
    for name in ("IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_IAT"):
        d = directory(pe, name)
        ranges.append((d.VirtualAddress, d.Size))
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        ranges.append((entry.struct.Name, len(entry.dll) + 1))
        ranges.append((entry.struct.OriginalFirstThunk, width * (len(entry.imports) + 1)))
        ranges.append((entry.struct.FirstThunk, width * (len(entry.imports) + 1)))
        for imported in entry.imports:
            if imported.hint_name_table_rva:
                ranges.append((imported.hint_name_table_rva, 2 + len(imported.name or b"") + 1))
    hits = executable_sections_holding(pe, ranges)
    where = sorted({section_name(section_of(pe, rva)) for rva, _ in ranges
                    if rva and section_of(pe, rva)})
    return not hits and bool(where), (
        f"import tables in {', '.join(where) or 'nowhere'}"
        + (f"; executable: {', '.join(hits)}" if hits else ""))


def texts_in(data, shortest=TEXT_IN_CODE):
    """Runs of at least `shortest` printable ASCII characters that end in a
    zero byte: (offset, text)."""
    return [(m.start(), m.group(1).decode("ascii"))
            for m in re.finditer(rb"([\x20-\x7e]{%d,})\x00" % shortest, data)]


def check_only_code_executable(pe):
    """Only the code section may be executable, and it may hold only code:
    constants placed in it (texts, tables) become executable bytes. Two
    signs show them: a text ended by a zero byte, and an address of the
    code section stored in the code section itself, which the launcher's
    code never needs (it calls by relative address and takes the address
    of no function of its own) but which every reference to a constant in
    the code section is in a 32-bit image."""
    executable = [s for s in pe.sections if s.Characteristics & MEM_EXECUTE]
    names = ", ".join(section_name(s) for s in executable) or "nothing"
    entry = section_of(pe, pe.OPTIONAL_HEADER.AddressOfEntryPoint)
    if len(executable) != 1 or executable[0] is not entry:
        return False, f"executable: {names}; entry in " + (
            section_name(entry) if entry else "no section")
    code = executable[0]
    start, end = code.VirtualAddress, code.VirtualAddress + code.Misc_VirtualSize
    data = code.get_data()
    texts = texts_in(data)
    base = pe.OPTIONAL_HEADER.ImageBase
    width = pointer_size(pe)
    inward = []
    for target in relocation_targets(pe):
        if isinstance(target, int) and start <= target < end:
            value = unpack_pointer(pe, data, target - start) - base
            if start <= value < end:
                inward.append(target)
    found = f"executable: {names}; in it {len(texts)} texts, " \
            f"{len(inward)} addresses of itself"
    if texts:
        found += " (first text at RVA 0x%X: %r)" % (start + texts[0][0], texts[0][1][:40])
    if inward:
        found += " (first address at RVA 0x%X)" % min(inward)
    return not texts and not inward, found


def check_characteristic(bit, name):
    def check(pe):
        on = bool(pe.OPTIONAL_HEADER.DllCharacteristics & bit)
        return on, f"{name} {'set' if on else 'clear'}"
    return check


def check_no_writable_code(pe):
    both = [section_name(s) for s in pe.sections
            if s.Characteristics & MEM_WRITE and s.Characteristics & MEM_EXECUTE]
    layout = ", ".join(f"{section_name(s)} {flags_text(s)}" for s in pe.sections)
    return not both, layout + (f"; writable and executable: {', '.join(both)}" if both else "")


def check_read_only_resources(pe):
    """The resource tree and every resource's bytes lie in sections that are
    neither writable nor executable."""
    rsrc = directory(pe, "IMAGE_DIRECTORY_ENTRY_RESOURCE")
    section = section_of(pe, rsrc.VirtualAddress) if rsrc.Size else None
    if section is None:
        return False, "no resource directory"
    holding = {section_name(section): section}
    for rva, _ in resource_data_ranges(pe):
        s = section_of(pe, rva)
        holding[section_name(s) if s else "no section"] = s
    bad = [name for name, s in holding.items()
           if s is None or s.Characteristics & (MEM_WRITE | MEM_EXECUTE)]
    return not bad, "resources in " + ", ".join(
        f"{name} {flags_text(s) if s else ''}".strip() for name, s in sorted(holding.items()))


def check_checksum(pe):
    # pefile computes the checksum over what it would write back, and a fully
    # parsed image writes some structures (a version resource's) differently
    # from the file; an image parsed for its headers only writes the file.
    computed = pefile.PE(data=bytes(pe.__data__), fast_load=True).generate_checksum()
    stored = pe.OPTIONAL_HEADER.CheckSum
    return stored == computed, f"0x{stored:08X} in the header, 0x{computed:08X} computed"


def check_only_buffers_writable(pe):
    writable = [s for s in pe.sections if s.Characteristics & MEM_WRITE]
    described = ", ".join(f"{section_name(s)} ({s.Misc_VirtualSize} bytes, "
                          f"{s.SizeOfRawData} in the file)" for s in writable)
    ok = len(writable) == 1 and writable[0].SizeOfRawData == 0 and \
        writable[0].Characteristics & CNT_UNINITIALIZED_DATA
    return bool(ok), "writable: " + (described or "nothing")


def check_gui(pe):
    h, o = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    machine, magic = MACHINES.get(h.Machine, ("unknown", None))
    ok = magic == o.Magic and o.Subsystem == 2
    return ok, f"machine 0x{h.Machine:X} ({machine}), magic 0x{o.Magic:X}, subsystem {o.Subsystem}"


class ImportFault(Exception):
    """A fault in the import directory, described for the table."""


class ImageReader:
    """Reads the image as the loader maps it: a section's bytes, then zeros
    up to its virtual size; nothing outside the sections."""

    def __init__(self, pe):
        self.pe = pe

    def section(self, rva):
        for s in self.pe.sections:
            size = max(s.Misc_VirtualSize, s.SizeOfRawData)
            if s.VirtualAddress <= rva < s.VirtualAddress + size:
                return s, s.VirtualAddress + size
        return None, None

    def read(self, rva, size, what):
        s, end = self.section(rva)
        if s is None or rva + size > end:
            raise ImportFault(f"{what} at RVA 0x{rva:X} lies outside the image's sections")
        data = s.get_data()
        offset = rva - s.VirtualAddress
        chunk = data[offset:offset + size]
        return chunk + bytes(size - len(chunk))

    def text(self, rva, what):
        """A zero-terminated text: (bytes, size with the terminator)."""
        s, end = self.section(rva)
        if s is None:
            raise ImportFault(f"{what} at RVA 0x{rva:X} lies outside the image's sections")
        data = self.read(rva, end - rva, what)
        stop = data.find(b"\0")
        if stop < 0:
            raise ImportFault(f"{what} at RVA 0x{rva:X} has no terminating zero")
        return data[:stop], stop + 1


def import_layout(pe):
    """Walks the import directory byte by byte; returns the DLL names, the
    (what, rva, size) of every table and name it uses and the faults that
    leave the walk possible, or raises ImportFault naming the first fault
    that ends it."""
    reader = ImageReader(pe)
    width = pointer_size(pe)
    ordinal_flag = 1 << (8 * width - 1)
    d = directory(pe, "IMAGE_DIRECTORY_ENTRY_IMPORT")
    iat = directory(pe, "IMAGE_DIRECTORY_ENTRY_IAT")
    if not d.Size:
        raise ImportFault("no import directory")
    capacity = d.Size // 20
    items, dlls, faults = [], [], []
    for n in range(capacity + 1):
        if n == capacity:
            raise ImportFault(f"no empty descriptor ends the list within the directory's "
                               f"{d.Size} bytes")
        rva = d.VirtualAddress + 20 * n
        raw = reader.read(rva, 20, f"descriptor {n + 1}")
        if raw == bytes(20):
            items.append(("descriptors", d.VirtualAddress, 20 * (n + 1)))
            break
        lookup, _, _, name_rva, first = struct.unpack("<IIIII", raw)
        name, size = reader.text(name_rva, f"the name of descriptor {n + 1}")
        dll = name.decode("ascii", "replace")
        dlls.append(dll)
        items.append((f"{dll}'s name", name_rva, size))
        lists = {}
        for kind, start in (("lookup", lookup), ("address", first)):
            if start == 0:
                raise ImportFault(f"{dll} has no {kind} table")
            entries = []
            while True:
                what = f"{dll}'s {kind} table"
                value = unpack_pointer(pe, reader.read(start + width * len(entries), width,
                                                       what), 0)
                if value == 0:
                    break
                entries.append(value)
            lists[kind] = entries
            items.append((f"{dll}'s {kind} table", start, width * (len(entries) + 1)))
        if len(lists["lookup"]) != len(lists["address"]) or not lists["lookup"]:
            faults.append(f"{dll}'s lookup and address tables have "
                          f"{len(lists['lookup'])} and {len(lists['address'])} entries")
        if not (iat.VirtualAddress <= first and
                first + width * (len(lists["address"]) + 1) <= iat.VirtualAddress + iat.Size):
            faults.append(f"{dll}'s address table at RVA 0x{first:X} lies outside the "
                          f"import address directory")
        for value in lists["lookup"]:
            if not value & ordinal_flag:
                _, size = reader.text(value + 2, f"an imported name of {dll}")
                items.append((f"an imported name of {dll}", value, 2 + size))
    return dlls, items, faults


def overlaps(items):
    """Pairs of distinct items whose byte ranges overlap. A name that two
    tables both point to is one item."""
    unique = sorted(set(items), key=lambda item: (item[1], item[2]))
    pairs = []
    for i, (what, start, size) in enumerate(unique):
        for other, other_start, other_size in unique[i + 1:]:
            if other_start < start + size and start < other_start + other_size:
                pairs.append((what, start, other, other_start))
    return pairs


def check_import_directory(pe):
    try:
        dlls, items, faults = import_layout(pe)
    except ImportFault as error:
        return False, str(error)
    clashes = overlaps(items)
    found = (f"{len(dlls)} descriptors and their terminator, "
             f"{sum(1 for what, _, _ in items if 'table' in what)} thunk lists, "
             f"every name inside the image and terminated")
    if clashes:
        what, start, other, other_start = clashes[0]
        found += (f"; overlapping: {what} (RVA 0x{start:X}) and {other} "
                  f"(RVA 0x{other_start:X})")
        if len(clashes) > 1:
            found += f" and {len(clashes) - 1} more pairs"
    if faults:
        found += "; " + "; ".join(faults)
    return not clashes and not faults, found


def check_imports(pe):
    imported = {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports}
                for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    allowed, required = ALLOWED_IMPORTS, REQUIRED_IMPORTS
    if WIDE_NOTICE:
        allowed = {dll: (names - {"MessageBoxA"}) | WIDE_NOTICE_IMPORTS.get(dll, set())
                   for dll, names in allowed.items()}
        required = {dll: (names - {"MessageBoxA"}) | WIDE_NOTICE_IMPORTS.get(dll, set())
                    for dll, names in required.items()}
    ok = set(imported) == set(allowed) and all(
        names <= allowed[dll] and required[dll] <= names
        for dll, names in imported.items())
    return ok, "; ".join(f"{dll}: {', '.join(sorted(names))}"
                         for dll, names in sorted(imported.items()))


def check_no_runtime(pe, data):
    named = [n.decode() for n in RUNTIME_NAMES if n in data.lower()]
    return not named, "names " + (", ".join(named) if named else "no runtime library")


def check_no_symbols_or_time(pe):
    h = pe.FILE_HEADER
    ok = h.PointerToSymbolTable == 0 and h.NumberOfSymbols == 0 and h.TimeDateStamp == 0
    return ok, f"{h.NumberOfSymbols} symbols, time stamp {h.TimeDateStamp}"


def check_entry(pe):
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    section = section_of(pe, entry)
    tls = directory(pe, "IMAGE_DIRECTORY_ENTRY_TLS")
    ok = section is not None and section.Characteristics & MEM_EXECUTE and tls.Size == 0
    return bool(ok), (f"entry in {section_name(section) if section else 'no section'}, "
                      f"TLS directory {tls.Size} bytes")


# (rule, what is expected, check). A check returns (passed, what was found);
# passed is None where the rule does not apply to the image's format.
def check_header_layout(pe):
    """The headers as the PE format lays them out, whatever rewrote them
    after the link (tools/compact_headers.py moves them): the PE header
    after the 64-byte MZ header at a 4-byte boundary; SizeOfHeaders a
    multiple of the file alignment that covers the section table and ends
    before the first section's data in the file and in memory; every
    section's data aligned and after the headers."""
    lfanew = pe.DOS_HEADER.e_lfanew
    alignment = pe.OPTIONAL_HEADER.FileAlignment
    headers = pe.OPTIONAL_HEADER.SizeOfHeaders
    table_end = (pe.FILE_HEADER.get_file_offset() + 20 + pe.FILE_HEADER.SizeOfOptionalHeader
                 + 40 * pe.FILE_HEADER.NumberOfSections)
    faults = []
    if lfanew < 0x40 or lfanew % 4:
        faults.append(f"e_lfanew 0x{lfanew:X}")
    if not alignment or headers % alignment:
        faults.append(f"SizeOfHeaders {headers} not a multiple of {alignment}")
    if headers < table_end:
        faults.append(f"SizeOfHeaders {headers} short of the section table's end {table_end}")
    for section in pe.sections:
        raw = section.PointerToRawData
        if raw and (raw < headers or (alignment and raw % alignment)):
            faults.append(f"{section_name(section)} data at {raw}")
        if section.VirtualAddress < headers:
            faults.append(f"{section_name(section)} mapped over the headers")
    found = (f"PE header at 0x{lfanew:X}, section table ends at {table_end}, "
             f"headers {headers} bytes, file alignment {alignment}")
    if faults:
        found += "; " + ", ".join(faults)
    return not faults, found


def check_sections_in_file(pe, data):
    """Every section's data lies within the file, and no two sections'
    data share a byte: a section whose file offset was not moved with the
    headers points past the end (the loader then refuses the image, or maps
    zeros or another section's bytes in its place)."""
    size = len(data)
    faults = []
    spans = []
    for section in pe.sections:
        start, length = section.PointerToRawData, section.SizeOfRawData
        if not length:
            continue
        if start + length > size:
            faults.append(f"{section_name(section)} data at {start}-{start + length} "
                          f"past the end")
        spans.append((start, start + length, section_name(section)))
    spans.sort()
    for (_, end, name), (start, _, other) in zip(spans, spans[1:]):
        if start < end:
            faults.append(f"{name} and {other} share bytes {start}-{end}")
    found = f"{len(spans)} sections' data in a file of {size} bytes"
    if faults:
        found += "; " + ", ".join(faults)
    return not faults, found


def linker_dos_program():
    """The 64 bytes ld writes behind the MZ header: the same instructions as
    the build's own DOS program (print a text, exit with status 1), with its
    message right behind them, then zeros."""
    code = compact_headers.DOS_CODE
    message_at = len(code).to_bytes(2, "little")  # offsets count from the code's start
    program = code[:3] + message_at + code[5:] + LINKER_DOS_TEXT + b".\r\r\n$"
    return program + bytes(compact_headers.MZ_HEADER_SIZE - len(program))


def runs_linker_dos_program(pe, data):
    """Whether DOS runs ld's program as ld wrote it: the load image starts
    behind the 64-byte header (four header paragraphs), execution at its
    first byte, and the bytes there are ld's, not merely its text."""
    dos = pe.DOS_HEADER
    end = compact_headers.MZ_HEADER_SIZE
    return (dos.e_cparhdr == end // 16 and dos.e_cs == 0 and dos.e_ip == 0
            and bytes(data[end:2 * end]) == linker_dos_program())


def check_dos_program(pe, data):
    """The MZ header holds the DOS program the build writes, the only code
    of the file that no other row looks at, run as it is when the file is
    started under DOS: the one tools/compact_headers.py writes (it prints
    "Windows program" and exits) where it moved the PE headers behind the
    MZ header; where moving them gains no file block (the 64-bit image with
    notices has a fifth section), ld's DOS part stays as ld wrote it."""
    lfanew = pe.DOS_HEADER.e_lfanew
    end = compact_headers.MZ_HEADER_SIZE
    if lfanew != end:
        kept = lfanew == 2 * end and runs_linker_dos_program(pe, data)
        return kept, (f"PE header at 0x{lfanew:X}, "
                      + ("ld's DOS part" if kept else "an unknown DOS part"))
    expected = compact_headers.dos_header(lfanew)
    differ = [i for i in range(end) if data[i] != expected[i]]
    message = compact_headers.DOS_MESSAGE.rstrip(b"$").decode("ascii").strip()
    if not differ:
        return True, f"the build's DOS program (prints \"{message}\" and exits)"
    count = f"{len(differ)} byte" + (" of the MZ header differs" if len(differ) == 1
                                     else "s of the MZ header differ")
    return False, (f"{count} from the build's, "
                   f"the first at offset 0x{differ[0]:X}")


RULES = [
    ("BA2009 ASLR", "DYNAMIC_BASE, relocations kept, every in-image address fixed up",
     check_aslr),
    ("BA2010 imports not executable", "import tables outside executable sections",
     check_imports_not_executable),
    ("BA2015 high-entropy ASLR", "HIGH_ENTROPY_VA set (PE32+ only)", check_high_entropy_va),
    ("BA2016 NX", "NX_COMPAT set", check_characteristic(NX_COMPAT, "NX_COMPAT")),
    ("BA2018 no SEH", "NO_SEH set (no exception handlers)",
     check_characteristic(NO_SEH, "NO_SEH")),
    ("BA2021 no writable code", "no section both writable and executable",
     check_no_writable_code),
    ("only code executable", "one executable section, the entry's, holding no constants",
     check_only_code_executable),
    ("read-only resources", "the icon's section neither writable nor executable",
     check_read_only_resources),
    ("checksum", "the header's checksum is the file's", check_checksum),
    ("header layout", "PE header after the MZ header, headers aligned, covering the "
     "section table, before every section's data", check_header_layout),
    ("sections in the file", "every section's data inside the file, none overlapping",
     check_sections_in_file),
    ("DOS program", "the DOS program the build writes: its own behind the MZ header, "
     "or ld's where moving the headers gains nothing", check_dos_program),
    ("TS-aware", "TERMINAL_SERVER_AWARE set",
     check_characteristic(TERMINAL_SERVER_AWARE, "TERMINAL_SERVER_AWARE")),
    ("only buffers writable", "one writable section, zero-filled, nothing in the file",
     check_only_buffers_writable),
    ("Windows GUI", "i386 with PE32 or x86-64 with PE32+, Windows GUI subsystem",
     check_gui),
    ("import directory", "descriptors, thunk lists and names inside the image, "
     "terminated, not overlapping", check_import_directory),
    ("imports", "kernel32, shell32 and user32 only, from the allowed list",
     check_imports),
    ("no runtime", "no C or C++ runtime named", check_no_runtime),
    ("no symbols, no time stamp", "no symbol table, time stamp 0", check_no_symbols_or_time),
    ("entry in code", "entry point in an executable section, no TLS callbacks",
     check_entry),
]


# Checks that read the file's bytes as they are, beside the parsed image.
TAKE_DATA = (check_no_runtime, check_sections_in_file, check_dos_program)


def shows_wide_notice(path):
    settings = os.path.join(os.path.dirname(os.path.abspath(path)), "vendor-settings.json")
    if not os.path.exists(settings):
        return False
    with open(settings, encoding="utf-8") as f:
        return bool(json.load(f).get("notices"))


def evaluate(path):
    global WIDE_NOTICE
    WIDE_NOTICE = shows_wide_notice(path)
    with open(path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data)
    rows = []
    for rule, expected, check in RULES:
        try:
            ok, found = check(pe, data) if check in TAKE_DATA else check(pe)
            ok = None if ok is None else bool(ok)
        except Exception as error:  # a malformed image fails the rule, visibly
            ok, found = False, f"check raised {error!r}"
        rows.append((rule, expected, found, ok))
    return rows


def print_table(path, rows):
    print(f"{path} ({sum(1 for _ in open(path, 'rb').read())} bytes)")
    print("| rule | expected | found | |")
    print("|---|---|---|---|")
    for rule, expected, found, ok in rows:
        verdict = "n/a" if ok is None else "ok" if ok else "FAIL"
        print(f"| {rule} | {expected} | {found} | {verdict} |")


def main(argv):
    if len(argv) == 2:
        rows = evaluate(argv[1])
        print_table(argv[1], rows)
        failed = [rule for rule, _, _, ok in rows if ok is False]
        if failed:
            print("failed: " + ", ".join(failed), file=sys.stderr)
            return 1
        return 0
    if len(argv) == 4 and argv[1] == "--breaks":
        rule, path = argv[2], argv[3]
        if rule not in [r for r, _, _ in RULES]:
            print(f"no rule named {rule!r}", file=sys.stderr)
            return 2
        rows = evaluate(path)
        print_table(path, rows)
        failed = [r for r, _, _, ok in rows if ok is False]
        if rule not in failed:
            print(f"{path} was built to break {rule!r}, but the check passes it",
                  file=sys.stderr)
            return 1
        print(f"caught: {rule} fails on {path}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

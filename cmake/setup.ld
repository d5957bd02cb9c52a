/* Section layout of setup.exe: code (read, execute), constants with the
   import tables (read only), the zeroed path buffers (read, write), the
   icon (read only once tools/seal_resources.py has run) and the base
   relocations that let the loader place the image anywhere. Only the
   buffers are writable; nothing is both writable and executable. The
   loader makes the import address table writable while it binds imports,
   as it does for any image that keeps it in .rdata. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
  }
  /* @rdata@ */
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata) *(SORT(.rdata$*))
    . = ALIGN(4);
    /* The linker fills the import and import-address directories of the
       header from these symbols (as image-relative addresses); without
       them it would look for an output section named .idata. */
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* The empty descriptor that ends the import list. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$5))
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  /* @bss@ */
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  /* The linker writes the relocation table into the section of this name. */
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.data) *(.data$*) *(.eh_frame*) *(.pdata*) *(.xdata*)
    *(.debug*) *(.drectve) *(.note.GNU-stack) *(.comment) *(.gnu.lto_*)
  }
}

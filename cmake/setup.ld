/* Section layout of setup.exe. The code, its constant texts and the import
   tables share one read-only section, so that the image has three sections
   (code, zeroed buffers, icon) and its headers fit in one 512-byte block:
   with the linker's default six sections the same program takes 4 KB. The
   loader makes the import address table writable while it binds imports. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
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
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  /DISCARD/ :
  {
    *(.data) *(.data$*) *(.eh_frame*) *(.pdata*) *(.xdata*)
    *(.debug*) *(.drectve) *(.note.GNU-stack) *(.comment) *(.gnu.lto_*)
  }
}

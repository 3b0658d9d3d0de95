/* The image of firstline.exe in three sections, each with the least the loader must
   allow it:

   .text   the code and nothing else: read and execute.
   .rdata  everything else the file carries, read only and never executed: the
           constants, the import directory and the import address table, the
           resources (manifest, version information) and the base relocations. The
           loader makes the address table writable while it binds the imports and
           puts the protection back afterwards, so no page that holds code is ever
           writable, and the imports are never executable.
   .bss    the run-time's zero-initialised state, the one writable section; it
           takes no bytes of the file.

   Three section headers keep the headers within the file's first 512-byte block.

   The linker fills the resource and base-relocation directories only for output
   sections named .rsrc and .reloc, and it marks a section named .rsrc writable, so
   both are kept inside .rdata between the symbols below instead, and the build
   points the two directories at them after the link (tools/fill_directories.py). */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rdata.*)
    . = ALIGN(4);
    /* The linker fills the import and address-table directories from these names,
       which it takes as addresses relative to the image base. */
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* The empty descriptor that ends the import list. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    . = ALIGN(4);
    __firstline_resources_start__ = .;
    KEEP (*(.rsrc))
    KEEP (*(SORT(.rsrc$*)))
    __firstline_resources_end__ = .;
    /* Last: the linker sizes the relocations only once everything else is placed. */
    . = ALIGN(4);
    __firstline_relocations_start__ = .;
    *(.reloc)
    __firstline_relocations_end__ = .;
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.data)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
  }
}

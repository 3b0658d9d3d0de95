/* The image of firstline.exe: code, constants and import tables in one read-only
   section; the resources (manifest, version information) in a section of their own;
   the run-time's zero-initialised state in one writable section; and the relocations
   that let the loader place the image anywhere (dynamic base).

   The loader fills the import address table in place, whatever the protection of the
   section that holds it, as it does for every image that keeps its imports among its
   read-only data.

   Four section headers take the headers to 536 bytes, past one 512-byte block of the
   file. Three would not win that block back: resources among the code would be
   executable, and the writable state after the resources would be written out as
   zeros, past the resources' last block. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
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
  }
  /* The linker points the resource directory at the whole of the section named .rsrc,
     so it holds the resource tree and nothing else. GNU ld marks a section of that
     name writable whatever its input says; nothing writes it. */
  .rsrc BLOCK(__section_alignment__) :
  {
    KEEP (*(.rsrc))
    KEEP (*(SORT(.rsrc$*)))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.data)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
  }
}

/* The tinsel image: one fixed-address executable that programs name as
 * their interpreter.  Headers and code from 0xf000000 (code from +0x200),
 * then, 64 KiB-aligned, the data that is read-only after start-up (the
 * pointer tables and the GOT), the data and the zero-filled data.  Exactly
 * four program headers: nothing else is emitted. */

ENTRY(_start)

PHDRS
{
  text PT_LOAD FILEHDR PHDRS FLAGS(5);
  data PT_LOAD FLAGS(6);
  stack PT_GNU_STACK FLAGS(6);
  relro PT_GNU_RELRO FLAGS(4);
}

SECTIONS
{
  . = 0xf000200;
  .text : { *(.text.entry) *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text

  /* The next 64 KiB boundary, at the same offset within it as the file
   * offset, so that the file needs no padding; the read-only-after-start
   * part ends on a page boundary. */
  . = DATA_SEGMENT_ALIGN(0x10000, 0x10000);
  .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) } :data :relro
  .got : { *(.got) *(.toc) } :data :relro
  . = DATA_SEGMENT_RELRO_END(0, .);
  .data : { *(.data .data.*) *(.sdata .sdata.*) } :data
  /* Named zero-filled data (the standard streams' buffers) after the
   * rest, so that what every start touches shares its pages. */
  .bss : { *(.sbss .sbss.*) *(.bss) *(COMMON) *(.bss.*) } :data
  . = DATA_SEGMENT_END(.);

  /DISCARD/ : { *(.note.*) *(.comment) *(.eh_frame*) *(.gnu.attributes) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.rela.*) *(.plt) *(.got.plt) *(.iplt) *(.branch_lt) }
}

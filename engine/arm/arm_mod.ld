/* The arm_mod code image: one flat block of code and read-only data that
   runs at any 4-byte-aligned load address. main_callback is its first byte.
   IMAGE_BASE (given with --defsym) only moves the link address; a
   position independent image gives the same bytes at every base. */

ENTRY(main_callback)

SECTIONS
{
  . = IMAGE_BASE;

  .text : ALIGN(4)
  {
    image_start = .;
    KEEP(*(.text.main_callback))
    /* The code a call of the song modes runs, together, so that what one
       call touches lies in as few lines as it can. The instruction cache
       has 2 ways of 8 KB: code 8 KB apart shares a set, and three lines of
       a set that every chunk runs would take turns in it. So what every
       chunk of a plain voice runs (the record loop, plain_chunk, the
       crossfades, the output stage) is one block of less than 16 KB, which
       fills no set more than twice however its functions grow; before it
       what a call runs about once (the call's start, the ticks' and rows'
       code: a line of it that shares a set costs a miss or two a call) and
       the directive voices' frames, which share their sets with the start
       of that block; after it the generic plain runs, and last what no
       song call runs (the preview, the idle path). */
    *(.text.*convert_all* .text.*begin_call*)
    *(.text.*play_song* .text.*tick_boundary* .text.*worknote* .text.*effect*)
    *(.text.*directive_flags* .text.*sample_header* .text.*sample_data_address*)
    *(.text.*period_entry* .text.*table_period* .text.*note_period*)
    *libgcc.a:_udivsi3.o(.text .text.*)
    *(.text.*pipeline_frames*)
    *(.text.*render_song_frames* .text.*mix_song_voices*)
    *(.text.*plain_chunk*)
    *(.text.*ramp_frames* .text.*ramp_add_run*)
    *(.text.*echo_frame* .text.*echo_pairs* .text.*echo_frames* .text.*output_frames*)
    *(.text.*odd_unity_pairs* .text.*unity_pairs* .text.*plain_output*)
    *(.text.*plain_frames*)
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    image_end = .;
  }

  /* Writable data of any kind: none may exist, there is nothing to patch. */
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) }
  .got : { *(.got .got.* .got.plt .igot.plt) }
  .dynamic_relocs : { *(.rel.* .rela.* .rel .rela .dynamic .plt .iplt) }
  .init_fini : { *(.init .fini .init_array* .fini_array* .preinit_array* .ctors* .dtors* .tm_clone_table) }

  /DISCARD/ :
  {
    *(.ARM.exidx*) *(.ARM.extab*) *(.eh_frame*) *(.gcc_except_table*)
    *(.comment) *(.note*) *(.ARM.attributes)
  }
}

ASSERT(main_callback == image_start, "main_callback must be the first byte of the image")
ASSERT(SIZEOF(.data) == 0, "the image must have no .data")
ASSERT(SIZEOF(.bss) == 0, "the image must have no .bss")
ASSERT(SIZEOF(.got) == 0, "the image must have no GOT")
ASSERT(SIZEOF(.dynamic_relocs) == 0, "the image must need no relocation")
ASSERT(SIZEOF(.init_fini) == 0, "the image must have no constructors or destructors")
ASSERT((image_start & 3) == 0, "the image must start on a word")

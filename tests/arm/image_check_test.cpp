// The shipped image: one block of code and read-only data, main_callback at
// offset 0, nothing to relocate, nothing undefined, and the same bytes
// whatever address it was linked at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arm_emulator.h"
#include "elf_reader.h"

namespace {

using namespace elf;

// The build's image, or another build's (ARM_MOD_IMAGE_DIR in the
// environment), for checking an image made some other way.
const std::string image_dir =
    std::getenv("ARM_MOD_IMAGE_DIR") != nullptr ? std::getenv("ARM_MOD_IMAGE_DIR") : ARM_MOD_IMAGE_DIR;

struct image_files {
  elf_file elf;
  std::vector<uint8_t> bin, rebased_bin;
  bool ok = false;
  image_files() {
    ok = elf.load(image_dir + "/arm_mod.elf");
    bin = read_binary_file(image_dir + "/arm_mod.bin");
    rebased_bin = read_binary_file(image_dir + "/arm_mod_rebased.bin");
  }
};

const image_files& files() {
  static const image_files f;
  return f;
}


TEST(ArmImage, HoldsOnlyCodeAndReadOnlyData) {
  const auto& f = files();
  ASSERT_TRUE(f.ok) << "cannot read " << image_dir << "/arm_mod.elf";
  const elf_section* text = find_section(f.elf, ".text");
  ASSERT_NE(text, nullptr);
  for (const auto& s : f.elf.sections) {
    if ((s.flags & 2u) == 0 || s.size == 0) continue;  // SHF_ALLOC
    EXPECT_EQ(s.name, ".text") << "section " << s.name << " (" << s.size << " bytes) in the image";
    EXPECT_EQ(s.flags & 1u, 0u) << s.name << " is writable";  // SHF_WRITE
  }
  EXPECT_EQ(text->addr, 0u);
  EXPECT_EQ(f.bin.size(), text->size) << "the flat binary is the .text section";
  EXPECT_EQ(f.bin.size() % 4, 0u);
  std::printf("arm_mod.bin: %zu bytes\n", f.bin.size());
}

TEST(ArmImage, MainCallbackIsTheFirstRoutine) {
  const auto& f = files();
  ASSERT_TRUE(f.ok);
  bool found = false;
  for (const auto& sym : f.elf.symbols()) {
    if (sym.name != "main_callback") continue;
    found = true;
    EXPECT_EQ(sym.value, 0u) << "main_callback at offset " << sym.value;
    EXPECT_EQ(sym.info & 0xfu, 2u) << "main_callback is not a function";  // STT_FUNC
  }
  EXPECT_TRUE(found) << "no main_callback symbol";
}

TEST(ArmImage, HasNoUndefinedSymbols) {
  const auto& f = files();
  ASSERT_TRUE(f.ok);
  for (const auto& sym : f.elf.symbols()) {
    if (sym.name.empty()) continue;
    EXPECT_NE(sym.shndx, 0u) << "undefined symbol " << sym.name;
  }
}

// Kept relocations (the link keeps them for this check) may only be
// relative to the program counter or markers without effect.
TEST(ArmImage, HasNoAbsoluteRelocations) {
  const auto& f = files();
  ASSERT_TRUE(f.ok);
  const elf_section* text_rel = nullptr;
  size_t text_index = 0;
  for (size_t i = 0; i < f.elf.sections.size(); ++i) {
    if (f.elf.sections[i].name == ".text") text_index = i;
  }
  const auto symbols = f.elf.symbols();
  int checked = 0;
  for (const auto& s : f.elf.sections) {
    if (s.type != 9 && s.type != 4) continue;  // SHT_REL, SHT_RELA
    if (s.info != text_index) continue;        // debug info may hold absolute addresses
    text_rel = &s;
    uint32_t entry = s.type == 9 ? 8u : 12u;
    for (uint32_t at = s.offset; at + entry <= s.offset + s.size; at += entry) {
      uint32_t offset = get<uint32_t>(f.elf.bytes, at);
      uint32_t info = get<uint32_t>(f.elf.bytes, at + 4);
      uint32_t type = info & 0xffu;
      uint32_t sym = info >> 8;
      // R_ARM_NONE, PC24, REL32, CALL, JUMP24, V4BX, PREL31
      bool relative = type == 0 || type == 1 || type == 3 || type == 28 || type == 29 ||
                      type == 40 || type == 42;
      EXPECT_TRUE(relative) << "relocation type " << type << " at image offset " << offset
                            << " against "
                            << (sym < symbols.size() ? symbols[sym].name : std::string("?"));
      ++checked;
    }
  }
  ASSERT_NE(text_rel, nullptr) << "the image was linked without --emit-relocs";
  EXPECT_GT(checked, 0);
}

TEST(ArmImage, IsTheSameWhereverItIsLinked) {
  const auto& f = files();
  ASSERT_FALSE(f.bin.empty());
  elf_file rebased;
  ASSERT_TRUE(rebased.load(image_dir + "/arm_mod_rebased.elf"));
  const elf_section* text = find_section(rebased, ".text");
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->addr, static_cast<uint32_t>(ARM_MOD_REBASE_ADDRESS)) << "the second link did not move";
  ASSERT_EQ(f.bin.size(), f.rebased_bin.size());
  size_t first = 0;
  while (first < f.bin.size() && f.bin[first] == f.rebased_bin[first]) ++first;
  EXPECT_EQ(first, f.bin.size()) << "images linked at 0 and at " << ARM_MOD_REBASE_ADDRESS
                                 << " differ first at offset " << first;
}

// The handheld's oldest cores are ARMv4T: every instruction of the image,
// the compiler's division routines included, must be one they have, with a
// defined effect.
TEST(ArmImage, UsesOnlyArmv4tInstructions) {
#if !defined(ARM_MOD_OBJDUMP)
  GTEST_SKIP() << "no arm-none-eabi-objdump";
#else
  const std::string command = std::string(ARM_MOD_OBJDUMP) + " -d --no-show-raw-insn " + image_dir + "/arm_mod.elf";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Later architectures' instructions, by mnemonic stem.
  const std::vector<std::string> later = {
      "clz", "blx", "ldrd", "strd", "pld", "bkpt", "smulb", "smult", "smulw", "smlab", "smlat",
      "smlaw", "smlalb", "smlalt", "qadd", "qsub", "qdadd", "qdsub", "ldrex", "strex", "rev",
      "uxt", "sxt", "movw", "movt", "sdiv", "udiv", "sel", "ssat", "usat", "pkh", "dmb", "dsb",
      "isb", "cps", "setend", "mcr2", "mrc2", "cdp2", "ldc2", "stc2", "ubfx", "sbfx", "bfi",
      "bfc", "rbit", "mls", "vmov", "vadd", "vldr", "vstr"};
  char line[512];
  int instructions = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // "   1c:\tmnemonic\toperands"
    std::string text(line);
    const size_t tab = text.find(":\t");
    if (tab == std::string::npos || text.find("Disassembly") != std::string::npos) continue;
    std::string mnemonic = text.substr(tab + 2);
    mnemonic = mnemonic.substr(0, mnemonic.find_first_of(" \t\n"));
    if (mnemonic.empty() || mnemonic[0] == '.') continue;  // literal pool words
    ++instructions;
    // An encoding whose effect the architecture leaves open (a writeback
    // onto the base register of the same load, say) may run in the
    // emulator and do something else on a real core.
    EXPECT_EQ(text.find("UNPREDICTABLE"), std::string::npos) << "unpredictable instruction: " << text;
    for (const auto& stem : later) {
      EXPECT_NE(mnemonic.rfind(stem, 0), 0u) << "not an ARMv4T instruction: " << text;
    }
  }
  pclose(pipe);
  EXPECT_GT(instructions, 100);
#endif
}

}  // namespace

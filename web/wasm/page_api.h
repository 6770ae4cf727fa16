#pragma once
// What the page's exported functions share: the export itself, the last
// failure's words (page_message) and the last output (page_output), since
// this build has no exceptions and hands results back through memory.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#define PAGE_EXPORT(name) extern "C" __attribute__((export_name(#name)))

// A render ends by the end rule or after this long, as in modhost.
inline constexpr uint64_t page_longest_song_seconds = 30 * 60;

// Keeps words as the last failure's; gives 0, what a failed call returns.
uint32_t page_fail(std::string words);

// Keeps bytes (or text) as the last output, with a name that goes with it.
void page_keep_output(std::span<const uint8_t> bytes, std::string name = "");
void page_keep_output(std::string_view text);
// The last output, to be filled in place: size bytes.
uint8_t* page_output_for(std::size_t size, std::string name = "");

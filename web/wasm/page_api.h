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

// The words of a call that has no room in the page's memory.
inline constexpr const char page_no_room_words[] = "the song does not fit in the engine's memory";

// Whether a call may go on with an input of size bytes: within the largest
// song file modhost reads (else page_message() says so in modhost's words),
// and with room for working times its size besides (else in
// page_no_room_words). The room is tried by obtaining it and giving it back,
// which leaves it the instance's for the call. The memory's allocations
// trap rather than give a null pointer (page_memory.cpp): this check makes
// a song too large for the room left a failure of the call instead.
bool page_input_fits(uint32_t size, uint32_t working);

// Keeps bytes (or text) as the last output, with a name that goes with it.
void page_keep_output(std::span<const uint8_t> bytes, std::string name = "");
void page_keep_output(std::string_view text);
// The last output, to be filled in place: size bytes.
uint8_t* page_output_for(std::size_t size, std::string name = "");

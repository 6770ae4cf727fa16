#pragma once
// What check and info share: a song's length as the handheld plays it.

#include <cstdint>

#include "engine_host.h"
#include "song_check.h"

namespace modhost {

// The end rule's length at rate, from the host's current position; capped
// when only the 30-minute cap ends it. Leaves the host as it was.
song_length handheld_length(engine_host& host, uint32_t rate);

}  // namespace modhost

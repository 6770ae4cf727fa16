#pragma once
// How long a song lasts, in seconds, and whether only the cap ended it: what
// the length of a render here (the engine driver) and the length in a
// tracker (tracker_length) both come to.

struct song_length {
  double seconds = 0;
  bool capped = false;
};

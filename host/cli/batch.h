#pragma once
// Running a subcommand over every song of its command line, and reporting
// failures the one way modhost reports them.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace modhost {

// "modhost: message" on standard error (in a song's place, see for_each_song).
void report(const std::string& message);

// One line on standard error (likewise).
void say_line(const std::string& line);

// Reports the exception in flight (usage_error, file_error or any other) and
// returns its exit status: 2 for bad usage, 1 otherwise.
int report_failure(const std::exception_ptr& failure);

// Runs one(input) for each of o.inputs in turn. A song that fails is reported
// on its own line and the others go on. Returns 0, or the highest status of a
// song that failed.
int for_each_song(const options& o, const std::function<void(const std::string& input)>& one);

// How many songs go at once: -j N, or (0, the default) as many as there are
// processors this process may run on.
unsigned song_jobs(const options& o);

// Whether songs go several at once in this run (a progress bar for one of
// them would be no song's).
bool songs_at_once();

class batch_runner;

// A song's turn, for the steps of it that must come in the order the songs
// were given (naming and claiming its outputs): wait() returns once every
// earlier song has had its turn or ended, and the turn passes on when the
// hold is released or destroyed. One turn a song.
class song_turn {
 public:
  class hold {
   public:
    explicit hold(song_turn* turn) : turn_(turn) {}
    hold(hold&& other) noexcept : turn_(other.turn_) { other.turn_ = nullptr; }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;
    hold& operator=(hold&&) = delete;
    ~hold() { release(); }
    void release();

   private:
    song_turn* turn_;
  };

  song_turn(batch_runner* runner, size_t index) : runner_(runner), index_(index) {}
  hold wait();

 private:
  batch_runner* runner_;  // null: the songs go one after the other
  size_t index_;
};

// What a song's first part gave: its result, or what it threw.
template <class Result>
struct song_outcome {
  std::optional<Result> value;
  std::exception_ptr failure;

  // The result; the first part's failure is thrown again here.
  Result& take() {
    if (failure) std::rethrow_exception(failure);
    return *value;
  }
};

// The two parts of a song's run, for every song, song_jobs(o) at once: the
// work (index) for any song whose turn comes up, on threads of their own,
// and then put(index) for each song in the order given, on the calling
// thread, once its work is done. What a song's work says (report,
// say_line) goes to standard error just before its put. With one job, or
// one song, each song's work and put run here before the next song's.
// Failures of put are reported as for_each_song reports them.
int run_songs(const options& o, const std::function<void(size_t index, song_turn& turn)>& work,
              const std::function<void(size_t index)>& put);

// run_songs with a result per song: make(input, turn) may run beside other
// songs' and write only what is its song's own (its output files); put(input,
// outcome) writes the song's report, in the order given, and takes the result
// (where make's failure is thrown again, then reported).
template <class Result>
int for_each_song(const options& o,
                  const std::function<Result(const std::string& input, song_turn& turn)>& make,
                  const std::function<void(const std::string& input, song_outcome<Result>& outcome)>& put) {
  std::vector<song_outcome<Result>> outcomes(o.inputs.size());
  return run_songs(
      o,
      [&](size_t i, song_turn& turn) {
        try {
          outcomes[i].value.emplace(make(o.inputs[i], turn));
        } catch (...) {
          outcomes[i].failure = std::current_exception();
        }
      },
      [&](size_t i) {
        song_outcome<Result> outcome = std::move(outcomes[i]);
        put(o.inputs[i], outcome);
      });
}

}  // namespace modhost

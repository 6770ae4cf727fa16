#include "batch.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "sound_libraries.h"

namespace modhost {
namespace {

// What the song this thread works on has said, while songs go several at
// once: written out in the song's place.
thread_local std::string* song_log = nullptr;

void say_text(const std::string& text) {
  if (song_log != nullptr) {
    *song_log += text;
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

// A failure of a put: reported, or for a missing library thrown on (every
// song would need it: one line for the run).
int put_status(const std::function<void(size_t)>& put, size_t i) {
  try {
    put(i);
  } catch (const missing_library&) {
    throw;
  } catch (...) {
    return report_failure(std::current_exception());
  }
  return 0;
}

}  // namespace

void report(const std::string& message) { say_text("modhost: " + message + "\n"); }

void say_line(const std::string& line) { say_text(line + "\n"); }

bool songs_at_once() { return song_log != nullptr; }

int report_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const usage_error& e) {
    report(e.what());
    return 2;
  } catch (const file_error& e) {
    report(e.what());
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (const std::exception& e) {
    report(e.what());
  }
  return 1;
}

int for_each_song(const options& o, const std::function<void(const std::string& input)>& one) {
  int status = 0;
  for (const auto& input : o.inputs) {
    try {
      one(input);
    } catch (const missing_library&) {
      throw;  // every song would need it: one line for the run
    } catch (...) {
      status = std::max(status, report_failure(std::current_exception()));
    }
  }
  return status;
}

unsigned song_jobs(const options& o) {
  if (o.jobs) return *o.jobs;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The songs of a run several at once: workers take the songs in the order
// given, one at a time, each as it is done with the last; the calling
// thread puts them in that order.
class batch_runner {
 public:
  batch_runner(size_t count, unsigned jobs, const std::function<void(size_t, song_turn&)>& work)
      : work_(work), done_(count, false), had_turn_(count, false), logs_(count) {
    // As many threads as the system gives, up to jobs: a run with none
    // goes one song after the other (working()).
    for (unsigned t = 0; t < jobs; ++t) {
      try {
        threads_.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~batch_runner() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    for (auto& t : threads_) t.join();
  }
  batch_runner(const batch_runner&) = delete;
  batch_runner& operator=(const batch_runner&) = delete;

  bool working() const { return !threads_.empty(); }

  // Song i's work done; what it said, for its place.
  std::string wait_done(size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_[i]; });
    return std::move(logs_[i]);
  }

  void wait_turn(size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return next_turn_ == i; });
  }
  void pass_turn(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    had_turn_[i] = true;
    while (next_turn_ < had_turn_.size() && had_turn_[next_turn_]) ++next_turn_;
    changed_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_ || next_ == done_.size()) return;
        i = next_++;
      }
      std::string log;
      song_log = &log;
      song_turn turn(this, i);
      work_(i, turn);
      song_log = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        logs_[i] = std::move(log);
        done_[i] = true;
      }
      pass_turn(i);  // a song that ended before its turn, or took none
    }
  }

  const std::function<void(size_t, song_turn&)>& work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;       // the next song a worker takes
  size_t next_turn_ = 0;  // the song whose turn it is
  bool stop_ = false;
  std::vector<bool> done_;
  std::vector<bool> had_turn_;
  std::vector<std::string> logs_;
  std::vector<std::thread> threads_;
};

song_turn::hold song_turn::wait() {
  if (runner_ != nullptr) runner_->wait_turn(index_);
  return hold(this);
}

void song_turn::hold::release() {
  if (turn_ == nullptr) return;
  if (turn_->runner_ != nullptr) turn_->runner_->pass_turn(turn_->index_);
  turn_ = nullptr;
}

int run_songs(const options& o, const std::function<void(size_t, song_turn&)>& work,
              const std::function<void(size_t)>& put) {
  const size_t count = o.inputs.size();
  const unsigned jobs = static_cast<unsigned>(std::min<size_t>(song_jobs(o), count));
  int status = 0;
  const auto one_by_one = [&] {
    for (size_t i = 0; i < count; ++i) {
      song_turn turn(nullptr, i);
      work(i, turn);
      status = std::max(status, put_status(put, i));
    }
    return status;
  };
  if (jobs <= 1) return one_by_one();
  batch_runner runner(count, jobs, work);
  if (!runner.working()) return one_by_one();
  for (size_t i = 0; i < count; ++i) {
    const std::string log = runner.wait_done(i);
    std::fwrite(log.data(), 1, log.size(), stderr);
    status = std::max(status, put_status(put, i));
  }
  return status;
}

}  // namespace modhost

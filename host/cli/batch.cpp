#include "batch.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "sound_libraries.h"

namespace modhost {

void report(const std::string& message) { std::fprintf(stderr, "modhost: %s\n", message.c_str()); }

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

}  // namespace modhost

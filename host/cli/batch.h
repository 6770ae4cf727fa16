#pragma once
// Running a subcommand over every song of its command line, and reporting
// failures the one way modhost reports them.

#include <exception>
#include <functional>
#include <string>

#include "options.h"

namespace modhost {

// "modhost: message" on standard error.
void report(const std::string& message);

// Reports the exception in flight (usage_error, file_error or any other) and
// returns its exit status: 2 for bad usage, 1 otherwise.
int report_failure(const std::exception_ptr& failure);

// Runs one(input) for each of o.inputs in turn. A song that fails is reported
// on its own line and the others go on. Returns 0, or the highest status of a
// song that failed.
int for_each_song(const options& o, const std::function<void(const std::string& input)>& one);

}  // namespace modhost

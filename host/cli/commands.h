#pragma once
// The subcommands of modhost, one file each. Each returns the process exit
// status or throws usage_error / file_error.

#include "options.h"

namespace modhost {

int run_render(const options& o);
int run_info(const options& o);
int run_check(const options& o);
int run_preview(const options& o);
int run_capture(const options& o);
int run_play(const options& o);

}  // namespace modhost

// Case-insensitive wildcard match of a file name, as directory searches do it.
#pragma once

// True when `name` matches `pattern`, where '*' stands for any run of
// characters (also none) and '?' for exactly one; ASCII letters match
// regardless of case.
bool wildcard_match(const char* pattern, const char* name);

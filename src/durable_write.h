#pragma once

#include <string_view>

// Writing a file so that a crash or a power cut never leaves a part of it
// behind as if it were whole: what the progress file and the report share.

// Writes all of `text` at the descriptor's position, retrying short and
// interrupted writes; false (errno set) when a write fails, after some of it
// may have been written.
bool append_all(int fd, std::string_view text);

// Writes all of `text`, makes it durable (fsync) and closes the descriptor,
// which is closed whatever happens; false (errno set to the first failure's)
// when a step fails. The caller then renames the file into place.
bool write_durably_and_close(int fd, std::string_view text);

#pragma once

#include <string_view>

// Writing a file so that a crash or a power cut never leaves a part of it
// behind as if it were whole: what the progress file and the report share.

// Writes all of `text` at the descriptor's position, retrying short and
// interrupted writes; false (errno set) when a write fails, after some of it
// may have been written.
bool append_all(int fd, std::string_view text);

// Appends one record, `line` (ending in a line break), to a file of whole
// lines, in place of a last line cut short (a kill or a full disk during an
// earlier write), which is cut off first: joined to the new record or ended
// by it, it would be read as a record. A record that could not be written
// whole is cut off again. False (errno set) when the file could not be read
// or written; the file then holds its whole lines as before.
bool append_record(int fd, std::string_view line);

// Writes all of `text`, makes it durable (fsync) and closes the descriptor,
// which is closed whatever happens; false (errno set to the first failure's)
// when a step fails. The caller then renames the file into place.
bool write_durably_and_close(int fd, std::string_view text);

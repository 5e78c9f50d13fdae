#pragma once

#include <istream>
#include <map>
#include <string>

// "migration_progress.signatures", beside the progress file: for each index
// the progress file records, the signature its source had when its copy
// began (source_signature.h), so that a catch-up can tell which recorded
// indices may have changed since without reading them. One line per record:
// the index name, a tab, the signature, a line feed; a later line for a name
// replaces an earlier one. A line cut short (no line feed, or not two fields)
// is no record: its index has no signature, and a catch-up then compares its
// content instead.
class SignatureFile {
 public:
  static constexpr const char* k_name = "migration_progress.signatures";

  // The signatures in the working directory's file, read without creating
  // it; none when it does not exist. A RunFailure when it is not a regular
  // file or cannot be read.
  static std::map<std::string, std::string> recorded();

  // Appends one record, flushed at once, in place of a last line cut short.
  // A record that could not be written whole is cut off again, and the
  // failure is a RunFailure.
  static void record(const std::string& index_name, const std::string& signature);
};

// The records of a signature file's text, the last one for each name.
std::map<std::string, std::string> read_signature_lines(std::istream& in);

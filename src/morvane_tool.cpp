// morvane_tool: migrates Morvane historian indices from Elasticsearch 2 to
// Elasticsearch 7, and administers one instance.

#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "command_line.h"
#include "interruption.h"
#include "run_failure.h"

namespace {

// Standard output as the tool writes it, keeping the reason of the first
// write that failed: the C library forgets it, and what it held, once a
// flush has failed.
class CheckedOutput : public std::streambuf {
 public:
  explicit CheckedOutput(std::ostream& stream) : m_stream(stream), m_inner(stream.rdbuf(this)) {}
  ~CheckedOutput() override { m_stream.rdbuf(m_inner); }

  // The reason output failed, or 0 when everything written has arrived.
  int failure() {
    m_stream.flush();
    if (!m_error && !m_stream) m_error = EIO;
    return m_error;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::eq_int_type(m_inner->sputc(traits_type::to_char_type(c)), traits_type::eof())) return failed();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::streamsize written = m_inner->sputn(text, count);
    if (written < count) failed();
    return written;
  }
  int sync() override { return m_inner->pubsync() == 0 ? 0 : (failed(), -1); }

 private:
  int_type failed() {
    if (!m_error) m_error = errno ? errno : EIO;
    return traits_type::eof();
  }

  std::ostream& m_stream;
  std::streambuf* m_inner;
  int m_error = 0;
};

int run(int argc, char** argv) {
  ToolCommandLine line;
  return parse_and_dispatch(*line.root, line.group, argc, argv);
}

// The failure's message alone, after everything already printed.
int report(const std::exception& failure, int status) {
  std::cout.flush();
  std::cerr << failure.what() << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything a migration records is flushed line by line, so Ctrl-C leaves
  // nothing half-written behind, and the index under way is never recorded.
  interruption::install();
  std::signal(SIGPIPE, SIG_IGN);
  // A copy's batches are filled on one thread and freed on another, and its
  // threads come and go with each index: with glibc's arena per thread, each
  // arena keeps the memory freed into it, and a copy of two indices at once
  // grew to 60 MB. One arena holds it near 35 MB at the same speed.
  mallopt(M_ARENA_MAX, 1);
  CheckedOutput output(std::cout);
  try {
    int status = run(argc, argv);
    // Output that did not arrive is a failed run, whatever the command did.
    if (int error = output.failure())
      throw RunFailure(std::string("Cannot write to standard output: ") + std::strerror(error));
    if (interruption::requested()) return report(RunFailure("Interrupted"), 130);
    return status;
  } catch (const RunFailure& failure) {
    // After Ctrl-C, a failure is only its consequence.
    if (interruption::requested() && failure.exit_status != 130) return report(RunFailure("Interrupted"), 130);
    return report(failure, failure.exit_status);
  } catch (const std::exception& failure) {
    return report(failure, 1);
  }
}

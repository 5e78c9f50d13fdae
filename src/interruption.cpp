#include "interruption.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace interruption {

namespace {

std::atomic<bool> g_wind_down{false};
std::atomic<bool> g_requested{false};

void say(const char* text, size_t length) {
  ssize_t ignored = write(STDERR_FILENO, text, length);
  (void)ignored;
}

// Only async-signal-safe calls here: an atomic flag, write and _exit.
void on_interrupt(int) {
  if (g_wind_down.load() && !g_requested.exchange(true)) {
    static const char k_message[] =
        "\nInterrupted: winding down, closing what the run holds open on the servers (Ctrl-C again ends at once)\n";
    say(k_message, sizeof k_message - 1);
    return;
  }
  static const char k_message[] = "\nInterrupted\n";
  say(k_message, sizeof k_message - 1);
  _exit(130);
}

}  // namespace

void install() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a question waiting for its answer gives up at Ctrl-C
  // instead of waiting on.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

void wind_down_on_interrupt() { g_wind_down.store(true); }

bool requested() { return g_requested.load(); }

}  // namespace interruption

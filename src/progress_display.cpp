#include "progress_display.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>

namespace {
constexpr long long k_steps_between_clock_reads = 512;
constexpr auto k_redraw_interval = std::chrono::milliseconds(100);
constexpr int k_bar_width = 30;

std::string format_elapsed(double seconds) {
  long long total = static_cast<long long>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return text;
}
}  // namespace

ProgressDisplay::ProgressDisplay(long long total, const std::string& /*style: only "classic" exists*/,
                                 std::FILE* out)
    : m_out(out),
      m_terminal(isatty(fileno(out)) != 0),
      m_total(total),
      m_start(std::chrono::steady_clock::now()),
      m_last_draw(m_start) {
  if (m_terminal) draw();
}

ProgressDisplay::~ProgressDisplay() { close(); }

std::string ProgressDisplay::render() const {
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  double fraction = m_total > 0 ? std::min(1.0, double(m_done) / double(m_total)) : 1.0;
  int filled = static_cast<int>(fraction * k_bar_width);
  std::string bar = "[" + std::string(filled, '#') + std::string(k_bar_width - filled, '-') + "]";
  double rate = elapsed > 0 ? m_done / elapsed : 0;
  char line[256];
  std::snprintf(line, sizeof line, "%s %3d%% %lld/%lld %s elapsed %.0f docs/s", bar.c_str(),
                static_cast<int>(fraction * 100), m_done, m_total, format_elapsed(elapsed).c_str(), rate);
  return line;
}

void ProgressDisplay::tick() {
  m_next_check = m_done + k_steps_between_clock_reads;
  if (!m_terminal) return;
  auto now = std::chrono::steady_clock::now();
  if (now - m_last_draw < k_redraw_interval) return;
  m_last_draw = now;
  draw();
}

void ProgressDisplay::draw() {
  std::fprintf(m_out, "\r%s\x1b[K", render().c_str());
  std::fflush(m_out);
}

void ProgressDisplay::print_above(std::FILE* stream, const std::string& line) {
  if (m_terminal && !m_closed) {
    std::fputs("\r\x1b[K", m_out);
    std::fflush(m_out);
  }
  std::fprintf(stream, "%s\n", line.c_str());
  std::fflush(stream);
  if (m_terminal && !m_closed) draw();
}

void ProgressDisplay::close() {
  if (m_closed) return;
  m_closed = true;
  if (m_terminal) {
    draw();
    std::fputc('\n', m_out);
  } else {
    std::fprintf(m_out, "%s\n", render().c_str());
  }
  std::fflush(m_out);
}

#include "progress_display.h"

#include <unistd.h>

#include <ctime>

#include "terminal_width.h"

namespace {
constexpr long long k_steps_between_clock_reads = 512;
constexpr auto k_redraw_interval = std::chrono::milliseconds(100);
constexpr auto k_log_interval = std::chrono::seconds(30);
constexpr auto k_heartbeat_interval = std::chrono::seconds(1);
// A log tells a change of the requests in flight at once at most this often:
// a copy ramping up, or halving after a 429 storm, writes a few lines, not
// one per round trip.
constexpr auto k_in_flight_log_interval = std::chrono::seconds(5);

// Whether a log line should tell the requests in flight before its time: a
// change by half or more since the last line.
bool worth_a_line(size_t logged, size_t now) { return now != logged && (now * 2 <= logged || 2 * now >= 3 * logged); }

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
}  // namespace

ProgressSetup progress_of(const std::string& subject) {
  ProgressSetup setup;
  setup.subject = subject;
  return setup;
}

ProgressDisplay::ProgressDisplay(long long total, ProgressSetup setup)
    : m_setup(std::move(setup)),
      m_terminal(isatty(fileno(m_setup.out)) != 0),
      m_total(total),
      m_start(m_setup.clock()),
      m_last_draw(m_start),
      m_last_log(m_start),
      m_rate(m_start) {
  if (m_terminal) draw(m_start);
  if (m_setup.heartbeat_thread) m_heartbeat = std::thread([this] { beat_every_second(); });
}

ProgressDisplay::~ProgressDisplay() { close(); }

ProgressView ProgressDisplay::view_at(Clock::time_point now) {
  ProgressView view;
  view.done = done();
  view.total = m_total;
  view.elapsed = std::chrono::duration<double>(now - m_start).count();
  view.finished = m_closed;
  if (m_closed) {
    view.rate = view.elapsed > 0 ? double(view.done) / view.elapsed : 0.0;
  } else {
    m_rate.add(now, view.done);
    view.rate = m_rate.rate(now, view.done);
    // A copy in a family tells the family's time left: the operator waits
    // for the family, not for the index under way.
    if (m_setup.family_total > 0)
      view.left = seconds_left(m_setup.family_done + view.done, m_setup.family_total, view.rate);
    else view.left = seconds_left(view.done, m_total, view.rate);
  }
  view.place = m_setup.place;
  view.in_flight = m_in_flight;
  if (m_setup.family_total > 0)
    view.family =
        "family " + std::to_string(m_setup.family_done + view.done) + "/" + std::to_string(m_setup.family_total);
  return view;
}

void ProgressDisplay::tick() {
  m_next_check = done() + k_steps_between_clock_reads;
  std::lock_guard<std::mutex> lock(m_mutex);
  refresh(m_setup.clock(), k_redraw_interval);
}

void ProgressDisplay::heartbeat() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_closed) refresh(m_setup.clock(), Clock::duration::zero());
}

void ProgressDisplay::refresh(Clock::time_point now, Clock::duration redraw_interval) {
  m_rate.add(now, done());
  if (m_terminal) {
    if (now - m_last_draw >= redraw_interval) draw(now);
  } else if (now - m_last_log >= k_log_interval) {
    write_log_line(now);
  }
}

void ProgressDisplay::beat_every_second() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_closed) {
    m_wake.wait_for(lock, k_heartbeat_interval);
    if (m_closed) break;
    lock.unlock();
    heartbeat();
    lock.lock();
  }
}

std::string ProgressDisplay::start_of_line(int width) {
  // A terminal that rewraps its lines when narrowed (tmux, most terminal
  // emulators) has spread the line last drawn over several rows, the cursor
  // on the last: go up to the first and erase them all, or their start stays
  // on the screen as half a bar.
  int rows_above = m_drawn_length > width ? (m_drawn_length - 1) / width : 0;
  m_drawn_length = 0;
  if (rows_above == 0) return "\r";
  return "\r\x1b[" + std::to_string(rows_above) + "A\x1b[J";
}

void ProgressDisplay::draw(Clock::time_point now) {
  m_last_draw = now;
  int width = terminal_width(m_setup.out);
  std::string line = terminal_line(view_at(now), width);
  std::fprintf(m_setup.out, "%s%s\x1b[K", start_of_line(width).c_str(), line.c_str());
  std::fflush(m_setup.out);
  m_drawn_length = static_cast<int>(line.size());
}

void ProgressDisplay::write_log_line(Clock::time_point now) {
  m_last_log = now;
  m_in_flight_logged = m_in_flight;
  std::fprintf(m_setup.out, "%s\n", log_line(view_at(now), m_setup.subject, local_time_now()).c_str());
  std::fflush(m_setup.out);
}

void ProgressDisplay::set_in_flight(size_t requests) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_in_flight = requests;
  if (m_closed) return;
  auto now = m_setup.clock();
  if (m_terminal) {
    if (now - m_last_draw >= k_redraw_interval) draw(now);
  } else if (worth_a_line(m_in_flight_logged, requests) && now - m_last_log >= k_in_flight_log_interval)
    write_log_line(now);
}

void ProgressDisplay::set_part(const std::string& subject, const std::string& place) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_setup.subject = subject;
  m_setup.place = place;
}

void ProgressDisplay::log_now() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_terminal && !m_closed) write_log_line(m_setup.clock());
}

void ProgressDisplay::print_above(std::FILE* stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_terminal && !m_closed) {
    std::fprintf(m_setup.out, "%s\x1b[K", start_of_line(terminal_width(m_setup.out)).c_str());
    std::fflush(m_setup.out);
  }
  std::fprintf(stream, "%s\n", line.c_str());
  std::fflush(stream);
  if (m_terminal && !m_closed) draw(m_setup.clock());
}

void ProgressDisplay::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
  }
  m_wake.notify_all();
  if (m_heartbeat.joinable()) m_heartbeat.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  auto now = m_setup.clock();
  if (m_terminal) {
    draw(now);
    std::fputc('\n', m_setup.out);
    std::fflush(m_setup.out);
  } else {
    write_log_line(now);
  }
}

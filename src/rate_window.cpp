#include "rate_window.h"

namespace {
constexpr auto k_sample_spacing = std::chrono::milliseconds(250);
}

RateWindow::RateWindow(Clock::time_point start, Clock::duration span) : m_span(span) {
  m_samples.push_back({start, 0});
}

void RateWindow::add(Clock::time_point now, long long done) {
  if (now - m_samples.back().at < k_sample_spacing) return;
  m_samples.push_back({now, done});
  forget_before(now);
}

void RateWindow::forget_before(Clock::time_point now) {
  // The base stays the newest sample that is at least a span old, so the
  // window covers a whole span once the run is that long.
  while (m_samples.size() > 1 && m_samples[1].at <= now - m_span) m_samples.pop_front();
}

double RateWindow::rate(Clock::time_point now, long long done) {
  forget_before(now);
  const Sample& base = m_samples.front();
  double seconds = std::chrono::duration<double>(now - base.at).count();
  return seconds > 0 ? double(done - base.done) / seconds : 0.0;
}

double seconds_left(long long done, long long total, double rate) {
  if (done >= total) return 0.0;
  if (rate <= 0) return -1.0;
  return double(total - done) / rate;
}

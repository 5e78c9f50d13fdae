#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "transport/http_transport.h"

// Whether a failed attempt is worth sending again: `code` is what the
// transport gave (CURLE_OK when an answer came back, with its `status` and
// `body`).
bool should_retry(Replay replay, CURLcode code, long status, std::string_view body, bool retry_on_timeout);

// Whether a transport failure ended the transfer before any byte of the
// request left (no connection, or no TLS session to send it over).
bool nothing_was_sent(CURLcode code);

// Whether a transport failure means the server could not be reached at all.
bool unreachable(CURLcode code);

// How one request is sent: `attempt` sends it once; `cut_short` tells that
// Ctrl-C asks to stop; `pause` waits between attempts.
struct RetryLoop {
  std::function<HttpResult()> attempt;
  std::function<bool()> cut_short;
  std::function<void(std::chrono::milliseconds)> pause;
};

// Sends once, then again while should_retry allows it and Ctrl-C does not
// stop it, at most settings.max_retries more times, pausing longer each
// time; returns the last result (a server that could not be reached says
// after how many attempts over how long).
HttpResult send_with_retries(const HttpSettings& settings, Replay replay, const RetryLoop& loop);

#include "transport/retry_loop.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "interruption.h"

namespace {

// What the body of a 429 names when sending the same request again cannot
// help: a block stays until an operator clears it, and a request refused for
// its bytes by the node's indexing pressure limit keeps its bytes (its sender
// splits it instead).
constexpr std::string_view k_lasting_429_words[] = {"cluster_block_exception", "_operation_bytes"};

std::string attempts_text(long attempts, std::chrono::steady_clock::duration took) {
  char text[64];
  std::snprintf(text, sizeof text, " (%ld attempt%s over %.1f s)", attempts, attempts == 1 ? "" : "s",
                std::chrono::duration<double>(took).count());
  return text;
}

}  // namespace

bool should_retry(Replay replay, CURLcode code, long status, std::string_view body, bool retry_on_timeout) {
  if (code == CURLE_OK) {
    // Refused before any work was done; but some refusals would meet the same
    // request again.
    if (status == 429)
      return std::none_of(std::begin(k_lasting_429_words), std::end(k_lasting_429_words),
                          [&](std::string_view words) { return body.find(words) != std::string_view::npos; });
    // A gateway's 502, 503 or 504 does not say whether the server behind it
    // acted on the request.
    return replay == Replay::safe && (status == 502 || status == 503 || status == 504);
  }
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) return true;  // nothing was sent
  if (code == CURLE_OPERATION_TIMEDOUT) return retry_on_timeout && replay == Replay::safe;
  if (code == CURLE_WRITE_ERROR || code == CURLE_SSL_CACERT || code == CURLE_PEER_FAILED_VERIFICATION) return false;
  return replay == Replay::safe && (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING);
}

bool nothing_was_sent(CURLcode code) {
  static const CURLcode k_before_sending[] = {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST,
                                              CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION};
  return std::find(std::begin(k_before_sending), std::end(k_before_sending), code) != std::end(k_before_sending);
}

bool unreachable(CURLcode code) { return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST; }

HttpResult send_with_retries(const HttpSettings& settings, Replay replay, const RetryLoop& loop) {
  auto started = std::chrono::steady_clock::now();
  HttpResult result = loop.attempt();
  auto worth_again = [&] {
    return should_retry(replay, result.code, result.status, result.body, settings.retry_on_timeout) &&
           !loop.cut_short();
  };
  long attempts = 1;
  long overloaded = 0;
  for (; attempts <= settings.max_retries && worth_again(); ++attempts) {
    if (result.code == CURLE_OK && result.status == 429) ++overloaded;
    loop.pause(std::chrono::milliseconds(std::min(100L << std::min(attempts - 1, 6L), 5000L)));
    result = loop.attempt();
  }
  result.overloaded_attempts = overloaded;
  if (unreachable(result.code))
    result.transport_error += attempts_text(attempts, std::chrono::steady_clock::now() - started);
  return result;
}

bool HttpTransport::cut_short(bool clearing) const { return !clearing && interruption::requested(); }

HttpResult HttpTransport::send(const HttpRequest& request) {
  return send_with_retries(settings(), request.replay,
                           {[&] { return attempt(request); }, [&] { return cut_short(request.clearing); },
                            [this](std::chrono::milliseconds wait) { pause(wait); }});
}

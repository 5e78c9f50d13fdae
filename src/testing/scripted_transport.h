#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/http_transport.h"
#include "transport/retry_loop.h"
#include "transport/transport_error.h"

// One step of a script: the request it expects and what comes back.
struct ScriptedStep {
  std::string expected;  // the method and the start of the path, e.g. "POST /dst/_bulk"
  long status = 200;
  std::string body;
  CURLcode failure = CURLE_OK;  // anything else: the transfer fails so, with no answer
};

// A transport that answers from a script, one step per attempt, through the
// same retry loop as a real connection (pauses are recorded, not waited).
// The test fails on a request the script does not expect next, and on steps
// left unconsumed when the transport is destroyed.
class ScriptedTransport : public HttpTransport {
 public:
  explicit ScriptedTransport(std::vector<ScriptedStep> script, HttpSettings settings = {})
      : m_script(std::move(script)), m_settings(std::move(settings)) {}
  ~ScriptedTransport() override {
    for (size_t i = m_next; i < m_script.size(); ++i) ADD_FAILURE() << "never requested: " << m_script[i].expected;
  }

  const HttpSettings& settings() const override { return m_settings; }
  void pause(std::chrono::milliseconds wait) override { m_pauses.push_back(wait); }

  // Ctrl-C from now on: requests other than clearing ones stop before sending.
  void interrupt() { m_interrupted = true; }
  // The requests as the transport received them; their bodies are copies
  // the transport keeps.
  const std::vector<HttpRequest>& sent() const { return m_sent; }
  const std::vector<std::chrono::milliseconds>& pauses() const { return m_pauses; }

 protected:
  bool cut_short(bool clearing) const override { return m_interrupted && !clearing; }

 public:
  HttpResult attempt(const HttpRequest& sent) override {
    if (m_interrupted && !sent.clearing) return interrupted_before_sending();
    std::string request = std::string(method_name(sent.method)) + " " + sent.path;
    m_sent.push_back(sent);
    m_sent.back().body = m_bodies.emplace_back(sent.body);
    if (m_next == m_script.size()) {
      ADD_FAILURE() << "unexpected request: " << request;
      return failed(CURLE_GOT_NOTHING, "no step left in the script");
    }
    const ScriptedStep& step = m_script[m_next++];
    if (request.compare(0, step.expected.size(), step.expected) != 0) {
      ADD_FAILURE() << "expected " << step.expected << ", got " << request;
      return failed(CURLE_GOT_NOTHING, "not the request the script expects");
    }
    if (step.failure != CURLE_OK) return failed(step.failure, curl_easy_strerror(step.failure));
    HttpResult result;
    result.transport_ok = true;
    result.status = step.status;
    result.body = step.body;
    return result;
  }

 private:
  static HttpResult failed(CURLcode code, std::string error) {
    HttpResult result;
    result.code = code;
    result.transport_error = std::move(error);
    result.may_have_arrived = !nothing_was_sent(code);
    return result;
  }

  std::vector<ScriptedStep> m_script;
  size_t m_next = 0;
  HttpSettings m_settings;
  bool m_interrupted = false;
  std::vector<HttpRequest> m_sent;
  std::deque<std::string> m_bodies;  // grows without moving what m_sent's bodies view
  std::vector<std::chrono::milliseconds> m_pauses;
};

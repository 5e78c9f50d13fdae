/*
 * Spreads attempts over several nodes and moves on when one cannot be reached. An attempt walks
 * the candidates in order, has each unchecked node vetted first, and stops at the first answer or
 * at a failure after which the request may have arrived. What it learns stays in the node: its
 * standing, how long it is set aside and when it is due back, which order the next walk.
 */
#include "transport/node_pool.h"

#include <algorithm>

#include "transport/retry_loop.h"

namespace {

constexpr std::chrono::seconds k_first_set_aside{30};
constexpr std::chrono::seconds k_longest_set_aside{600};

// A node that failed so is set aside: it could not be reached, or did not
// answer in time.
bool node_failed(const HttpResult& result) {
  return unreachable(result.code) || result.code == CURLE_OPERATION_TIMEDOUT;
}

}  // namespace

NodePool::NodePool(std::vector<std::string> base_urls, std::vector<std::string> shown, HttpSettings settings,
                   Opener open, Clock now)
    : m_settings(std::move(settings)), m_open(std::move(open)), m_now(std::move(now)) {
  // Both lists run in parallel; at() throws if `shown` is the shorter one.
  for (size_t i = 0; i < base_urls.size(); ++i)
    m_nodes.push_back({base_urls[i], shown.at(i), nullptr, {}, {}, Standing::unchecked});
}

// A node is available again at the very instant back_at is reached, and from the start, as back_at
// begins at the clock's epoch.
bool NodePool::set_aside(size_t index) const { return m_nodes.at(index).back_at > m_now(); }

std::vector<size_t> NodePool::candidates() const {
  std::vector<size_t> ready, aside;
  for (size_t step = 0; step < m_nodes.size(); ++step) {
    // With three nodes and m_next at 2 the order is 2, 0, 1.
    size_t index = (m_next + step) % m_nodes.size();
    (set_aside(index) ? aside : ready).push_back(index);
  }
  // Stable, so nodes due back at the same time keep their round-robin order.
  std::stable_sort(aside.begin(), aside.end(),
                   [&](size_t a, size_t b) { return m_nodes[a].back_at < m_nodes[b].back_at; });
  ready.insert(ready.end(), aside.begin(), aside.end());
  return ready;
}

void NodePool::put_aside(Node& node) {
  // Repeated failures give 30, 60, 120, 240, 480 and then 600 s. The time running out does not
  // reset aside_for; only an answer does.
  node.aside_for = node.aside_for.count() == 0 ? k_first_set_aside : std::min(node.aside_for * 2, k_longest_set_aside);
  node.back_at = m_now() + node.aside_for;
}

HttpTransport& NodePool::transport_of(Node& node) {
  if (!node.transport) node.transport = m_open(node.url);
  return *node.transport;
}

bool NodePool::admitted(Node& node, HttpResult& result) {
  if (node.standing != Standing::unchecked || !m_check) return node.standing != Standing::foreign;
  NodeVerdict verdict = m_check(transport_of(node), node.shown);
  if (!verdict.answered) {
    if (node_failed(verdict.failure)) put_aside(node);
    result = verdict.failure;
    result.transport_error = "node " + node.shown + ": " + result.transport_error;
    // The request itself was not sent: it may go to the next node.
    result.may_have_arrived = false;
    return false;
  }
  // Settled once for the run. A check that got no answer returns above and leaves the node
  // unchecked, so the next attempt checks it again.
  node.standing = verdict.admitted ? Standing::admitted : Standing::foreign;
  if (verdict.admitted) return true;
  result = HttpResult{};
  result.code = CURLE_COULDNT_CONNECT;
  result.may_have_arrived = false;
  result.transport_error = "node " + node.shown + ": another cluster's node, left out of this run";
  return false;
}

HttpResult NodePool::attempt(const HttpRequest& request) {
  HttpResult result;
  // Stands only when the loop skips every node; otherwise a check or a send overwrites it.
  result.code = CURLE_COULDNT_CONNECT;
  result.may_have_arrived = false;
  result.transport_error = "every node of the list is another cluster's";
  for (size_t index : candidates()) {
    Node& node = m_nodes[index];
    if (node.standing == Standing::foreign) continue;
    // Moved before the outcome is known, so a retry after a failure starts at the following node.
    m_next = (index + 1) % m_nodes.size();
    if (!admitted(node, result)) {
      if (result.may_have_arrived || result.code == CURLE_ABORTED_BY_CALLBACK) return result;
      continue;
    }
    result = transport_of(node).attempt(request);
    if (result.transport_ok) {
      // Any HTTP status counts, even a 503: the node was reached, so its next failure starts again
      // at 30 s.
      node.aside_for = std::chrono::seconds(0);
      node.back_at = {};
      return result;
    }
    if (node_failed(result)) put_aside(node);
    result.transport_error = "node " + node.shown + ": " + result.transport_error;
    // Only a request that cannot have reached this node goes to the next.
    if (result.may_have_arrived || result.code == CURLE_ABORTED_BY_CALLBACK) return result;
  }
  return result;
}

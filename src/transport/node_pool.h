#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/http_transport.h"

// Several nodes of one cluster behind one transport. Requests go round robin
// over the nodes; a node that refuses connections or times out is set aside
// (30 s, doubling up to 10 min while it keeps failing) and tried again once
// its time is up, or at once when every node is set aside. A request goes on
// to the next node only when it cannot have reached the one that failed (no
// connection was made): a request that may have arrived is left to the retry
// rule, which sends again only what is safe to repeat. One pool per client
// handle, so per thread: each keeps its own connections, one per node, opened
// when first used.
class NodePool : public HttpTransport {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Opens the transport of one node (a base URL of the list).
  using Opener = std::function<std::unique_ptr<HttpTransport>(const std::string& base_url)>;

  // `shown` holds each URL as messages may show it (its password masked).
  NodePool(std::vector<std::string> base_urls, std::vector<std::string> shown, HttpSettings settings, Opener open,
           Clock now = std::chrono::steady_clock::now);

  const HttpSettings& settings() const override { return m_settings; }
  HttpResult attempt(const HttpRequest& request) override;

  // Whether the node at `index` of the list is set aside now.
  bool set_aside(size_t index) const;

  // What a node's check found: whether it answered at all (else `failure`
  // holds the transport's error), and whether it belongs to the run's cluster.
  struct NodeVerdict {
    bool answered = false;
    bool admitted = false;
    HttpResult failure;
  };
  using NodeCheck = std::function<NodeVerdict(HttpTransport& node, const std::string& shown)>;

  // A server that comes up later on a node's port may be another cluster's:
  // each node is checked on its first answer, before any other request goes
  // to it, and one found foreign is left out for the rest of the run.
  void check_nodes_with(NodeCheck check) { m_check = std::move(check); }

 private:
  enum class Standing { unchecked, admitted, foreign };

  struct Node {
    std::string url;
    std::string shown;
    std::unique_ptr<HttpTransport> transport;
    std::chrono::steady_clock::time_point back_at{};
    std::chrono::seconds aside_for{0};
    Standing standing = Standing::unchecked;
  };

  // Checks a node not yet checked; false when no request may go to it now
  // (`result` then says why).
  bool admitted(Node& node, HttpResult& result);

  // The nodes to try for one attempt, in order: those not set aside, round
  // robin, then those set aside, the soonest back first.
  std::vector<size_t> candidates() const;
  void put_aside(Node& node);
  HttpTransport& transport_of(Node& node);

  std::vector<Node> m_nodes;
  HttpSettings m_settings;
  Opener m_open;
  Clock m_now;
  NodeCheck m_check;
  size_t m_next = 0;
};

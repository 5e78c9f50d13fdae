#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <optional>
#include <string>

// The run that holds the destination of a migration, as its lease document
// names it: what a refused run tells the operator, and what a run compares
// with itself to recognise the lease of its own directory.
struct LeaseHolder {
  std::string run;  // drawn at random by each run: tells its own lease from any other
  std::string host;
  std::string directory;  // absolute
  long long process = 0;
  std::string started;  // UTC, "2026-12-15T13:46:11Z"
  std::string expires;  // UTC; once past, another run may take the lease over
};

// The run of this process: this host, the working directory, a fresh run
// token, started now; its expiry is set by whoever writes the lease.
LeaseHolder this_run();

// The id of the lease document of a destination name: 16 hex digits of a
// 64-bit FNV-1a hash of it, safe in a request path whatever the name holds.
std::string lease_document_id(const std::string& name);

// A destination name a run writes under: a family's (every index whose name
// ends with it) or a single index's.
struct LeasedName {
  std::string name;
  bool family = true;
};

// Whether two runs that write under these names may write the same index:
// the same name, or a name that ends with a family's name.
bool names_overlap(const LeasedName& a, const LeasedName& b);

// The text of the lease document that gives the destination name to the
// holder.
std::string lease_document(const LeaseHolder& holder, const LeasedName& name);
// The name a lease document gives; one that does not say whether it is a
// family's is taken for one, which overlaps more names.
LeasedName read_leased_name(const rapidjson::Value& source);
// The holder a lease document names; what it lacks, or holds in another
// form, stays empty.
LeaseHolder read_lease_document(const rapidjson::Value& source);

// What a run does with a lease it finds held.
enum class LeaseStep { take_over, refuse };

// take_over when the lease names this host and directory (the caller holds
// the directory's lock, so the run named there has ended) or its expiry has
// passed or cannot be read; refuse otherwise.
LeaseStep step_for(const LeaseHolder& found, const LeaseHolder& me, std::chrono::system_clock::time_point now);

// The holder for a message: "process 4242 on host h, in directory /d, started
// 2026-12-15 13:46:11 UTC".
std::string holder_description(const LeaseHolder& holder);

// A time as "2026-12-15T13:46:11Z" (UTC, whole seconds).
std::string utc_text(std::chrono::system_clock::time_point at);
// The time a utc_text names; nothing for any other text.
std::optional<std::chrono::system_clock::time_point> parse_utc_text(const std::string& text);
// "2026-12-15 13:46:11 UTC" for a utc_text; any other text as it is.
std::string readable_utc(const std::string& text);

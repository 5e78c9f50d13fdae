#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// How many bytes of documents one scroll page may hold. The source server
// builds a whole page in its heap, and its answer once more, so a page of
// large documents must hold fewer of them: 8 MiB keeps a 512 MB heap far from
// its limit, and only documents over 4 KiB make a page shorter than the most.
constexpr size_t k_scan_page_bytes = size_t(8) << 20;
// The most documents one page asks for: more reads no faster.
constexpr size_t k_max_scan_page_documents = 2000;

// The documents one page asks for when each takes `bytes_per_document`: as
// many as fit in k_scan_page_bytes, at most k_max_scan_page_documents and at
// least one.
size_t scan_page_size(size_t bytes_per_document);

// The bytes each document of an index takes in its primaries' store, from the
// answer to GET /<index>/_stats/docs,store (Elasticsearch 2 and 7 alike);
// nothing for an index without documents or an answer that lacks the figures.
std::optional<size_t> stored_bytes_per_document(std::string_view stats_body);

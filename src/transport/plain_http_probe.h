#pragma once

#include <string>

// Whether the server behind an https:// URL answers plain HTTP as
// Elasticsearch does (a success or an authentication refusal): when a TLS
// handshake with it failed, the URL should have started with http://. The
// probe is one HEAD / without any credential of the URL, over a few seconds
// at most; false for any other URL or when no HTTP answer comes.
bool answers_plain_http(const std::string& https_url);

#pragma once
// Cover search: a free-text query cleaned into search terms, asked of the
// cover search service, answered as a few distinct artwork hits.
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/replies.h"

namespace spindrel::online {

std::string cover_search_endpoint();

// Drops bracketed text and everything from the first cut word (" feat",
// " official", " live", ...), turns "_" and "|" into spaces, folds runs of
// spaces and trims blanks and dashes.
std::string clean_cover_query(std::string_view query);

// The search terms tried in turn: the cleaned query, the trimmed query and the
// cleaned query without its last word (when it has more than one).
std::vector<std::string> cover_search_candidates(std::string_view query);

std::vector<CoverHit> cover_hits_from_reply(const Json& reply);

// The hits of the first candidate that gives any; empty when none does.
std::vector<CoverHit> search_covers(const std::string& endpoint, std::string_view query);

}  // namespace spindrel::online

// The dashboard that `knobs serve` answers on GET /: its page, script and style files and the
// chart library, compiled into the program at build time so nothing is fetched at run time.
#pragma once

#include <string_view>

namespace knobs {

struct DashboardAsset {
    std::string_view path;         // request path: "/" (the page), "/dashboard.js", ...
    std::string_view contentType;  // Content-Type of the answer, with its charset
    std::string_view body;
};

// The asset served at `path` (exact match, no query), or null when there is none.
const DashboardAsset* FindDashboardAsset(std::string_view path);

}  // namespace knobs

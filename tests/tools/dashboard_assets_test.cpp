// The dashboard's files as knobs_dashboard_assets holds them: byte for byte the page sources and
// the chart library's files that npm installed, each with its content type.
#include "tools/knobs/dashboard/dashboard_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// The tests look paths up with FindDashboardAsset and compare each asset found with the file on
// disk that it was made from, which ReadFile loads whole in binary mode. One test walks a table of
// path, source file and content type; the other checks that near misses of those paths find
// nothing. A file that cannot be opened fails the test but still yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DashboardAssets, EachPathHoldsItsFileWithItsType) {
    const std::string sources = DASHBOARD_SOURCES;
    const std::string modules = DASHBOARD_NODE_MODULES;
    const struct {
        const char* path;
        std::string file;
        const char* type;
    } cases[] = {
        {"/", sources + "/dashboard.html", "text/html; charset=utf-8"},
        {"/dashboard.js", sources + "/dashboard.js", "text/javascript; charset=utf-8"},
        {"/dashboard.css", sources + "/dashboard.css", "text/css; charset=utf-8"},
        {"/favicon.svg", sources + "/favicon.svg", "image/svg+xml"},
        {"/uplot.min.js", modules + "/uplot/dist/uPlot.iife.min.js",
         "text/javascript; charset=utf-8"},
        {"/uplot.min.css", modules + "/uplot/dist/uPlot.min.css", "text/css; charset=utf-8"},
        {"/uplot.LICENSE.txt", modules + "/uplot/LICENSE", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const knobs::DashboardAsset* asset = knobs::FindDashboardAsset(c.path);
        ASSERT_NE(asset, nullptr) << c.path;
        EXPECT_EQ(asset->path, c.path);
        EXPECT_EQ(asset->contentType, c.type) << c.path;
        const std::string file = ReadFile(c.file);
        // Without this check an empty asset would match an empty or unreadable source file and
        // pass.
        EXPECT_FALSE(file.empty()) << c.file;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files whole; the
        // message names them instead.
        EXPECT_TRUE(asset->body == file) << c.path << " differs from " << c.file;
    }
}

TEST(DashboardAssets, OtherPathsHaveNone) {
    // The lookup is exact: a query string, other letter case, a missing first slash or an extra
    // last one each make a different path.
    for (const char* path : {"", "/index.html", "/dashboard.js?v=1", "/DASHBOARD.JS",
                             "dashboard.js", "/dashboard.js/", "/api/sensors"}) {
        EXPECT_EQ(knobs::FindDashboardAsset(path), nullptr) << path;
    }
    // A NUL inside the path is part of it, not its end.
    EXPECT_EQ(knobs::FindDashboardAsset(std::string_view("/\0", 2)), nullptr);
}

}  // namespace

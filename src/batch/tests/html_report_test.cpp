// The inspection report page: every file named and escaped, numbers as in the summary CSV, failures
// first, the tools and parameters of each image, and a page that a strict HTML5 parser accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "batch/csv.h"
#include "batch/html_report.h"
#include "i18n/i18n.h"
#include "temp_dir.h"

namespace batch {
namespace {

using testing::TempDir;

flir::ImageStatistics stats(double min, double max) {
    flir::ImageStatistics s;
    s.min_temp = min;
    s.max_temp = max;
    s.avg_temp = (min + max) / 2;
    s.std_dev = 1.25;
    s.hot_spot = {5, 6};
    s.cold_spot = {1, 2};
    return s;
}

// A converted file with two tools, a changed emissivity and a GPS fix; a failed and a skipped file
// whose names need escaping; a file name that is not UTF-8.
struct SampleRun {
    std::vector<FileResult> results;
    std::vector<std::string> details;
};

SampleRun sample_run() {
    SampleRun run;
    run.results.push_back(FileResult::converted("/in/roof.jpg", stats(-3.14159, 87.65), "/out/roof.jpg"));
    run.details.push_back(R"({"image":{"width":80,"height":60},"scale":{"palette":"iron","low":-3.0,"high":88.0},
        "camera":{"model":"FLIR E8"},"capture_time":"2026-03-01T10:20:30",
        "gps":{"latitude":60.1699,"longitude":24.9384},
        "thermal_parameters":{"stored":{"emissivity":0.95,"distance_m":1.0},"used":{"emissivity":0.5,"distance_m":1.0}},
        "statistics":{"hot_spot":[5,6],"cold_spot":[1,2]},
        "measurements":[{"kind":"spot","label":"Sp<1>","position":[10,20],"value":41.25},
                        {"kind":"rectangle","label":"Bx1","position":[2,3],"size":[30,20],"min":1.0,"max":50.0,"avg":20.0}]})");
    run.results.push_back(FileResult::skip("/in/<script>alert(1)</script>.jpg", "Not a valid thermal image"));
    run.details.emplace_back();
    run.results.push_back(FileResult::failed("/in/a\"b'&c.fff", "Cannot read <raw> data"));
    run.details.emplace_back("not json");
    run.results.push_back(FileResult::converted("/in/bad\xff\xfe.jpg", stats(10, 20), "/out/bad\xff\xfe.jpg"));
    run.details.emplace_back();
    return run;
}

HtmlReportRun run_info() { return {"2026-12-16 10:00:00", {"/in"}, {{"Palette", "IRON"}}, "C"}; }

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

TEST(HtmlReport, NamesEveryFileEscapedWithTheSummaryNumbers) {
    i18n::set_language("en");
    const SampleRun run = sample_run();
    const std::string page = html_report(run.results, run.details, run_info(), "/out");

    EXPECT_TRUE(valid_utf8(page));
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.jpg"), std::string::npos);
    EXPECT_NE(page.find("a&quot;b&#39;&amp;c.fff"), std::string::npos);
    EXPECT_NE(page.find("Cannot read &lt;raw&gt; data"), std::string::npos);
    EXPECT_NE(page.find("bad\xEF\xBF\xBD\xEF\xBF\xBD.jpg"), std::string::npos);
    EXPECT_NE(page.find("roof.jpg"), std::string::npos);

    // The statistics read as the summary CSV writes them.
    for (const double v : {-3.14159, 87.65, (-3.14159 + 87.65) / 2, 1.25}) {
        EXPECT_NE(page.find(">" + format_fixed(v, 1) + "<"), std::string::npos) << v;
    }
    // Failed files come before skipped ones in the list of problems.
    EXPECT_LT(page.find("a&quot;b"), page.find("&lt;script&gt;"));
    // Tools, the changed parameter, the camera and a map link.
    EXPECT_NE(page.find("Sp&lt;1&gt;"), std::string::npos);
    EXPECT_NE(page.find(">41.2<"), std::string::npos);  // 41.25 to one decimal, ties to even
    EXPECT_NE(page.find("<rect x=\"2\" y=\"3\" width=\"30\" height=\"20\"/>"), std::string::npos);
    EXPECT_NE(page.find("<tr class=\"diff\"><td>Emissivity</td><td class=\"n\">0.50</td><td class=\"n\">0.95</td>"),
              std::string::npos);
    EXPECT_NE(page.find("FLIR E8"), std::string::npos);
    // The scale is the palette's gradient (the engine names palettes in lower case).
    EXPECT_NE(page.find("linear-gradient(to top,rgb(0,0,0)"), std::string::npos);
    EXPECT_NE(page.find("mlat=60.169900&amp;mlon=24.938400"), std::string::npos);
    // The picture is the saved JPEG itself, relative to the page, loaded when scrolled to.
    EXPECT_NE(page.find("<img src=\"roof.jpg\" loading=\"lazy\""), std::string::npos);
    EXPECT_NE(page.find("bad%FF%FE.jpg"), std::string::npos);
    // Offline: nothing is loaded from elsewhere.
    EXPECT_EQ(page.find("<script src"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
}

// A picture larger than the sensor (--size): shown at its own size, the tools drawn in thermal
// pixels stretched over it.
TEST(HtmlReport, ToolsOfALargerPictureStayInThermalPixels) {
    i18n::set_language("en");
    const std::vector<FileResult> results = {FileResult::converted("/in/roof.jpg", stats(1, 2), "/out/roof.jpg")};
    const std::vector<std::string> details = {
        R"({"image":{"width":320,"height":240},"thermal":{"width":80,"height":60},
            "measurements":[{"kind":"spot","label":"Sp1","position":[10,20],"value":1.5}]})"};
    const std::string page = html_report(results, details, run_info(), "/out");
    EXPECT_NE(page.find("width=\"320\" height=\"240\"></a>"), std::string::npos);
    EXPECT_NE(page.find("<svg viewBox=\"0 0 80 60\""), std::string::npos);
}

TEST(HtmlReport, SpeaksTheRunsLanguage) {
    i18n::set_language("ja");
    const SampleRun run = sample_run();
    const std::string page = html_report(run.results, run.details, run_info(), "/out");
    i18n::set_language("en");
    EXPECT_NE(page.find("<html lang=\"ja\">"), std::string::npos);
    EXPECT_NE(page.find("サーモグラフィ検査レポート"), std::string::npos);
}

TEST(HtmlReport, ARunWithNothingConvertedStillGivesTheReasons) {
    i18n::set_language("en");
    const std::vector<FileResult> results = {FileResult::failed("/in/x.jpg", "Disk on fire")};
    const std::string page = html_report(results, {}, run_info(), "/out");
    EXPECT_NE(page.find("Disk on fire"), std::string::npos);
    EXPECT_EQ(page.find("<section"), std::string::npos);
    EXPECT_EQ(page.find("<svg"), std::string::npos);  // no histogram without temperatures
}

TEST(HtmlReport, StrictHtml5ParserAcceptsThePage) {
    if (std::system("/usr/bin/python3 -c 'import html5lib' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-html5lib is not installed";
    }
    i18n::set_language("en");
    TempDir dir;
    const SampleRun run = sample_run();
    write_html_report(run.results, run.details, run_info(), dir / "report.html");
    const std::string command = "/usr/bin/python3 -c 'import sys, html5lib; "
                                "html5lib.HTMLParser(strict=True).parse(open(sys.argv[1], \"rb\"))' '" +
                                (dir / "report.html").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace batch

// Reading a page of about 1 MiB into the web view's document and forms, for
// ordinary markup and for the markup that makes gumbo's own work grow
// faster than the page (foreign content, MathML left, stray end tags, long
// runs of open elements, attribute-heavy tags, tiny elements). The
// reference in the same run is gumbo alone on the ordinary page, with its
// default options and its own destroy. The bounded parse runs in the
// parser's own process, so the page's figures are wall-clock time (the
// processor time of this process alone would leave the parse out).
#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <string>

#include "platform/uikit/HTMLDocument.h"
#include "platform/uikit/HTMLForm.h"
#include "platform/uikit/HTMLTree.h"

namespace {

constexpr std::size_t kPageBytes = 1 << 20;

std::string repeatedTo(const std::string& piece, std::size_t bytes, const std::string& before = {}) {
    std::string page = before;
    while (page.size() + piece.size() <= bytes) page += piece;
    return page;
}

std::string ordinaryPage() {
    return repeatedTo(
        "<div class=\"row\"><a href=\"/v/123\">Video title here</a><p>Some description of a video, "
        "<b>bold</b> and <i>italic</i>.</p><img src=\"x.png\" alt=\"\"><form action=/like><input name=id "
        "value=1><button>Like</button></form></div>\n",
        kPageBytes, "<!doctype html><html><head><title>Videos</title></head><body>");
}

std::string manyAttributes() {
    std::string tag = "<a";
    for (int i = 0; i < 255; ++i) tag += " a" + std::to_string(i);
    return repeatedTo(tag + ">x</a>", kPageBytes);
}

const std::string& page(int which) {
    static const std::string pages[] = {
        ordinaryPage(),
        repeatedTo("<div><svg><desc></div>", kPageBytes),
        repeatedTo("<div><svg><foreignObject></div>", kPageBytes),
        repeatedTo("<div><math><mi></div>", kPageBytes),
        repeatedTo("<p><math><mi></p>", kPageBytes),
        repeatedTo("<q/>", kPageBytes, "<n><math></r>"),
        repeatedTo("</p>", kPageBytes, repeatedTo("<div>", 2500)),
        repeatedTo("</zz>", kPageBytes, repeatedTo("<span>", 500 * 6)),
        manyAttributes(),
        repeatedTo("<br>", kPageBytes),
    };
    return pages[which];
}

const char* const kNames[] = {"ordinary",        "div-svg-desc",         "div-svg-foreignObject",
                              "div-math-mi",     "p-math-mi",            "leaving-MathML",
                              "500-deep-stray-p", "500-spans-stray-end", "255-attributes-a-tag",
                              "line-breaks"};

void BM_GumboAloneOrdinary(benchmark::State& state) {
    const std::string& html = page(0);
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        benchmark::DoNotOptimize(output);
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_GumboAloneOrdinary)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bounded parse alone, to tell the arena's cost from the document's.
void BM_TreeOnly(benchmark::State& state) {
    const std::string& html = page(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    double parserSeconds = 0;
    for (auto _ : state) {
        const clipora::platform::HTMLTree tree(html);
        benchmark::DoNotOptimize(tree.root());
        parserSeconds += tree.parseSeconds();
    }
    state.counters["parser_cpu_ms"] = 1e3 * parserSeconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_TreeOnly)->Arg(0)->Arg(6)->Arg(9)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Page(benchmark::State& state) {
    const std::string& html = page(static_cast<int>(state.range(0)));
    state.SetLabel(kNames[state.range(0)]);
    std::size_t peak = 0;
    bool parsed = false;
    double parserSeconds = 0;
    for (auto _ : state) {
        const clipora::platform::HTMLTree tree(html);
        parsed = tree.parsed();
        peak = tree.peakBytes();
        parserSeconds += tree.parseSeconds();
        if (parsed) {
            clipora::platform::HTMLDocument document(tree);
            auto forms = clipora::platform::HTMLForm::parse(tree);
            benchmark::DoNotOptimize(document);
            benchmark::DoNotOptimize(forms);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    state.counters["parsed"] = parsed ? 1 : 0;
    state.counters["arena_MiB"] = static_cast<double>(peak) / (1 << 20);
    // The processor time of the parse in the parser's process, per page:
    // with this process's own, what a page costs the machine.
    state.counters["parser_cpu_ms"] = 1e3 * parserSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Page)->DenseRange(0, 9)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

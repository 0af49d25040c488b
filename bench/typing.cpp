// The keyboard's cost per character as the text grows: 2,000 characters
// typed into a text field that already holds 4,000 or 400,000, and 2,000
// delete keys at the end of a field and of a text view holding as much. The
// reference in the same run is the short text: the time per key should be
// the same in the long one (a key that measured, read or copied the whole
// text would cost about a hundred times more there). The characters are of
// one to four bytes, so that a count of UTF-16 units has to be kept, not
// taken from the bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"

namespace {

using clipora::platform::Rect;
using clipora::platform::TextField;
using clipora::platform::TextView;

constexpr int kKeys = 2000;

// 2,000 characters of one to four bytes (2,400 UTF-16 units).
const std::string& chunk() {
    static const std::string made = [] {
        const std::string pieces[] = {"a", "\u00e9", "\u20ac", "\U0001F600", " "};
        std::string text;
        for (int i = 0; i < kKeys; ++i) text += pieces[i % 5];
        return text;
    }();
    return made;
}

std::string textOf(std::int64_t chunks) {
    std::string text;
    for (std::int64_t i = 0; i < chunks; ++i) text += chunk();
    return text;
}

// Typing 2,000 characters at the end of a field of range(0) chunks.
void BM_FieldTyping(benchmark::State& state) {
    const std::string start = textOf(state.range(0));
    auto field = std::make_shared<TextField>();
    field->tap();
    for (auto _ : state) {
        state.PauseTiming();
        field->setText(start);
        state.ResumeTiming();
        if (!field->typeText(chunk())) state.SkipWithError("the field refused the characters");
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// 2,000 delete keys at the end of `editor` (a field or a view with the
// keyboard) holding range(0) chunks.
template <class Editor>
void deleteKeys(benchmark::State& state, Editor& editor) {
    const std::string start = textOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        editor.setText(start);
        state.ResumeTiming();
        for (int key = 0; key < kKeys; ++key)
            if (!editor.deleteBackward()) state.SkipWithError("the delete key was refused");
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_FieldDeleteKey(benchmark::State& state) {
    auto field = std::make_shared<TextField>();
    field->tap();
    deleteKeys(state, *field);
}

void BM_ViewDeleteKey(benchmark::State& state) {
    auto view = std::make_shared<TextView>(Rect{0, 0, 320, 200});
    view->becomeFirstResponder();
    deleteKeys(state, *view);
}

BENCHMARK(BM_FieldTyping)->Arg(2)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldDeleteKey)->Arg(2)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewDeleteKey)->Arg(2)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Fuzz target for the program's reading of what the parser's process
// answers, which a page that took the parser over may have written: the
// input is a page (its length in the first byte, then its bytes) and an
// answer for it. Any answer must be read or refused, never end this process
// or throw, the tree read from it must hold what the program's readers rely
// on (a document on top, no deeper than allowed, values the library's
// functions accept), and the memory taken must stay in proportion to the
// answer.
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/foundation/URL.h"
#include "platform/uikit/HTMLDocument.h"
#include "platform/uikit/HTMLForm.h"
#include "platform/uikit/HTMLTree.h"
#include "tests/fuzz/FuzzMemory.h"

namespace {

using clipora::platform::HTMLTree;

void check(bool condition, const char* what, std::size_t size) {
    if (!condition) {
        std::fprintf(stderr, "html_answer_fuzz: %s (an answer of %zu bytes)\n", what, size);
        std::abort();
    }
}

// Walks the tree the way the mail reader does (recursively, trusting the
// depth the tree was checked for), touching every field it reads.
std::size_t walk(const GumboNode* node, std::size_t level) {
    std::size_t seen = 1;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
        const GumboElement& element = node->v.element;
        if (element.tag != GUMBO_TAG_UNKNOWN) seen += std::string_view(gumbo_normalized_tagname(element.tag)).size();
        for (const char* name : {"href", "alt", "name"})
            if (const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name))
                seen += std::string_view(attribute->value).size();
        for (unsigned i = 0; i < element.children.length; ++i)
            seen += walk(static_cast<const GumboNode*>(element.children.data[i]), level + 1);
    } else if (node->type != GUMBO_NODE_DOCUMENT) {
        seen += std::string_view(node->v.text.text).size();
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pageBytes = std::min<std::size_t>(data[0], size - 1);
    const std::string_view html(reinterpret_cast<const char*>(data) + 1, pageBytes);
    const std::string_view answer(reinterpret_cast<const char*>(data) + 1 + pageBytes, size - 1 - pageBytes);
    const clipora::fuzz::PeakMeter memory;
    {
        std::optional<HTMLTree> tree;
        try {
            tree.emplace(html, answer, HTMLTree::FromAnswer{});
        } catch (...) {
            check(false, "reading the answer threw", size);
        }
        check(tree->parsed() == (tree->root() != nullptr), "a tree without its status", size);
        if (tree->parsed()) {
            check(HTMLTree::depth(tree->root()) <= HTMLTree::kMaxDepth, "a tree deeper than allowed", size);
            check(tree->root()->parent && tree->root()->parent->type == GUMBO_NODE_DOCUMENT,
                  "a root element outside a document", size);
            walk(tree->root()->parent, 0);
            const clipora::platform::HTMLDocument document(*tree);
            for (const auto& element : document.elements()) document.text(element, 1024);
            const auto page = clipora::platform::URL::fromString("https://www.example.test/page");
            for (const auto& form : clipora::platform::HTMLForm::parse(*tree)) form.submission(*page, std::nullopt);
        }
    }
    check(memory.growth() <= 64 * size + (std::size_t{1} << 20), "an answer took more memory than its size",
          size);
    return 0;
}

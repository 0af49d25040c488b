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
#include "platform/html/HTMLDocument.h"
#include "platform/html/HTMLForm.h"
#include "platform/html/HTMLTree.h"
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
std::size_t walk(const HTMLTree::Node& node, std::size_t level) {
    std::size_t seen = 1 + node.text().size() + node.name().size();
    if (node.isElement()) {
        for (const char* name : {"href", "alt", "name"})
            if (const auto value = node.attribute(name)) seen += value->size();
        for (std::size_t i = 0; i < node.attributeCount(); ++i)
            seen += node.attributeName(i).size() + node.attributeValue(i).size();
    }
    for (HTMLTree::Node child = node.firstChild(); child; child = child.nextSibling()) {
        check(child.parent().index() == node.index(), "a child whose parent is another node", 0);
        seen += walk(child, level + 1);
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
        check(tree->parsed() == static_cast<bool>(tree->root()), "a tree without its status", size);
        if (tree->parsed()) {
            check(tree->depth() <= HTMLTree::kMaxDepth, "a tree deeper than allowed", size);
            check(tree->root().parent() && tree->root().parent().type() == HTMLTree::Node::Type::document,
                  "a root element outside a document", size);
            check(tree->document().end() > tree->root().index(), "a root element outside the document", size);
            walk(tree->document(), 0);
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

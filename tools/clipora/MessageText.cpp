#include "tools/clipora/MessageText.h"

#include <gumbo.h>

#include <cctype>
#include <new>

#include "platform/foundation/Text.h"
#include "platform/html/HTMLTree.h"

namespace clipora::device {

namespace {

using platform::HTMLTree;

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Elements that stand as blocks of their own: a line break before and after.
bool isBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_BODY: return true;
    default: return false;
    }
}

// What is not read: the head, scripts, styles.
bool isUnread(GumboTag tag) {
    return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TITLE ||
           tag == GUMBO_TAG_NOSCRIPT || tag == GUMBO_TAG_TEMPLATE;
}

// Collects the text with white space collapsed as a browser lays it out:
// "\n" only where a line breaks.
class Renderer {
public:
    void text(std::string_view piece) {
        for (char c : piece) {
            if (isSpace(c)) {
                space_ = true;
                continue;
            }
            if (space_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
            space_ = false;
            out_ += c;
        }
    }
    // A blank before what comes next (unless a line starts there).
    void space() { space_ = true; }
    void lineBreak() {
        out_ += '\n';
        space_ = false;
    }
    // A break unless the text stands at the start of a line already.
    void blockBreak() {
        if (!out_.empty() && out_.back() != '\n') lineBreak();
        space_ = false;
    }
    std::size_t size() const { return out_.size(); }
    std::string_view since(std::size_t at) const { return std::string_view(out_).substr(at); }
    const std::string& result() const { return out_; }

private:
    std::string out_;
    bool space_ = false;
};

// Walks the tree (its depth is bounded by HTMLTree).
void render(const HTMLTree::Node& node, Renderer& out) {
    if (node.isText()) {
        out.text(node.text());
        return;
    }
    if (!node.isElement()) return;
    const auto tag = static_cast<GumboTag>(node.tag());
    if (isUnread(tag)) return;
    if (tag == GUMBO_TAG_BR) {
        out.lineBreak();
        return;
    }
    if (tag == GUMBO_TAG_IMG) {
        const auto alt = node.attribute("alt");
        out.text(alt && !alt->empty() ? "[picture: " + std::string(*alt) + "]" : std::string("[picture]"));
        return;
    }
    const bool block = isBlock(tag);
    if (block) out.blockBreak();
    const std::size_t start = out.size();
    for (HTMLTree::Node child = node.firstChild(); child; child = child.nextSibling()) render(child, out);
    if (tag == GUMBO_TAG_A) {
        const auto href = node.attribute("href");
        std::string address = href ? platform::Text::trimWhitespaceAndNewlines(std::string(*href)) : std::string();
        // A link whose text is its address says it once.
        if (!address.empty() && platform::Text::trimWhitespaceAndNewlines(std::string(out.since(start))) != address)
        {
            out.text(" (" + address + ")");
            out.space();
        }
    }
    if (block || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
        if (block)
            out.blockBreak();
        else
            out.text(" ");
    }
}

// Wraps one line between words at `width` characters (a word longer than
// that stands alone, and is cut when drawn).
void wrap(std::string_view line, std::size_t width, std::vector<std::string>& lines) {
    std::string current;
    std::size_t currentCharacters = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ') ++end;
        if (end == at) break;
        const std::string_view word = line.substr(at, end - at);
        std::size_t characters = 0;
        for (char c : word)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
        if (!current.empty() && currentCharacters + 1 + characters > width) {
            lines.push_back(std::move(current));
            current.clear();
            currentCharacters = 0;
        }
        if (!current.empty()) {
            current += ' ';
            ++currentCharacters;
        }
        current += word;
        currentCharacters += characters;
        at = end;
    }
    lines.push_back(std::move(current));
}

}  // namespace

std::vector<std::string> messageLines(std::string_view body, bool isHTML, std::size_t width) {
    std::string text;
    if (isHTML) {
        bool shown = false;
        try {
            HTMLTree tree(body);
            if (tree.parsed()) {
                Renderer renderer;
                render(tree.root(), renderer);
                text = renderer.result();
                shown = true;
            }
        } catch (const std::bad_alloc&) {
            // No memory for what the message holds: shown as one that
            // cannot be read.
        }
        if (!shown) text = "(the message cannot be shown)";
    } else {
        text.assign(body);
    }
    std::vector<std::string> lines;
    bool blank = true;  // no blank lines at the top
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line;
        // Tabs and other blanks as one space each, none at either end.
        for (std::size_t i = at; i < end; ++i) line += isSpace(text[i]) ? ' ' : text[i];
        line = platform::Text::trimWhitespaceAndNewlines(line);
        // "\r\n" and "\n\r" are one break.
        if (end + 1 < text.size() && text[end] != text[end + 1] &&
            (text[end + 1] == '\r' || text[end + 1] == '\n'))
            ++end;
        at = end + 1;
        if (line.empty()) {
            if (!blank) lines.emplace_back();
            blank = true;
            continue;
        }
        blank = false;
        wrap(line, width, lines);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace clipora::device

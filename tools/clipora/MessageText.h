#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace clipora::device {

// A message's body as its reader sees it, in lines for the terminal: an
// HTML body rendered as text (tags dropped, entities decoded, <br> and the
// ends of paragraphs, headings, list items and the like as line breaks, a
// picture as "[picture]", a link followed by its address), a plain one as
// it is (a carriage return breaks a line too). Runs of blank lines are
// folded into one, blanks at either end of a line dropped; long lines are
// wrapped between words at `width` characters. The lines are not made
// printable: each goes through TerminalText when drawn.
std::vector<std::string> messageLines(std::string_view body, bool isHTML, std::size_t width = 100);

}  // namespace clipora::device

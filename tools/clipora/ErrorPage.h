#pragma once

#include <string>
#include <string_view>

#include "app/PageLoadErrorLabel.h"
#include "platform/html/HTMLDocument.h"

namespace clipora::device {

// A page the server answered with an error status (400 or more) is drawn as
// that failure: the status with its meaning, then the page's own title and
// text, each on a line of its own (a title and a paragraph side by side in
// the page would otherwise read as one word):
//
//   <The server answered with HTTP status 503 (service unavailable)>
//   title: Error
//   text: Service unavailable
//
// The web views' pages (the browser, a dialog, a web page screen) and the
// hand-over's sign-in browser are drawn so.
class ErrorPage {
public:
    ErrorPage() = delete;

    // Whether a reply of this status is the server's failure.
    static bool isFailure(int status) { return PageLoadErrorLabel::isFailureStatus(status); }
    // The lines drawn for the page (two blanks before each); empty for a
    // status that is no failure.
    static std::string screenText(int status, const platform::HTMLDocument& document);
    static std::string screenText(int status, std::string_view html);
    // The most lines of the page's text that are drawn.
    static constexpr std::size_t kTextLines = 6;
};

}  // namespace clipora::device

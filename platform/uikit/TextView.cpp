/*
 * Editing behaviour of the multi-line text input: gaining and losing focus asks and tells the
 * delegate and shows or hides the keyboard, while typing and deleting change only the end of the
 * text. Every change keeps utf16Length_ in step without rescanning and then tells the delegate.
 * Each delegate call holds a strong reference to the view (keep), so a delegate dropping its last
 * reference cannot destroy it mid-call.
 */
#include "platform/uikit/TextView.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"
#include "platform/uikit/Keyboard.h"

namespace clipora::platform {

void TextView::setText(std::string text) {
    text_ = std::move(text);
    // Only setText counts the whole text; typing and deleting adjust the count by what they add or
    // remove.
    utf16Length_ = Text::utf16Length(text_);
}

bool TextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    auto keep = self();
    // A veto comes before any state changes, so a refused begin leaves the view exactly as it was.
    if (auto d = delegate_.lock(); d && !d->textViewShouldBeginEditing(keep)) return false;
    if (!View::becomeFirstResponder()) return false;
    editing_ = true;
    if (auto d = delegate_.lock()) d->textViewDidBeginEditing(keep);
    Keyboard::show();
    return true;
}

bool TextView::resignFirstResponder() {
    if (!isFirstResponder()) return View::resignFirstResponder();
    auto keep = self();
    if (!View::resignFirstResponder()) return false;
    editing_ = false;
    if (auto d = delegate_.lock()) d->textViewDidEndEditing(keep);
    // The keyboard stays up when some other responder holds focus after this one resigns.
    if (!Responder::firstResponder()) Keyboard::hide();
    return true;
}

bool TextView::typeText(const std::string& text) {
    if (!editing_ && !becomeFirstResponder()) return false;
    auto keep = self();
    auto codePoints = Text::decodeUTF8(text);
    // Input that is not valid UTF-8 is refused whole, before any character is appended.
    if (!codePoints) return false;
    for (char32_t c : *codePoints) {
        // A delegate callback may resign the view; the remaining characters are then dropped.
        if (!editing_) break;
        text_ += Text::encodeUTF8(c);
        // Code points above U+FFFF take a surrogate pair, so an emoji adds 2 units and a letter
        // adds 1.
        utf16Length_ += c > 0xFFFF ? 2 : 1;
        if (auto d = delegate_.lock()) d->textViewDidChange(keep);
    }
    return true;
}

bool TextView::deleteBackward() {
    if (!editing_ || text_.empty()) return false;
    auto keep = self();
    // The last character as a reader sees it goes (a flag, a letter with
    // its marks); only it is read, so a key costs the same at any length
    // of text.
    std::size_t units = 0;
    // lastClusterLength returns the cluster's byte count and stores its UTF-16 length in units; a
    // flag of two regional indicators is 8 bytes and 4 units.
    text_.resize(text_.size() - UTF8::lastClusterLength(text_, units));
    utf16Length_ -= units;
    if (auto d = delegate_.lock()) d->textViewDidChange(keep);
    return true;
}

}  // namespace clipora::platform

#include "platform/uikit/TextField.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"
#include "platform/uikit/Keyboard.h"

namespace clipora::platform {

namespace {
// Set while one text input hands the keyboard to another, so the keyboard
// does not hide and show again in between.
bool& handingOver() {
    static bool flag = false;
    return flag;
}
}  // namespace

TextField::TextField() : TextField(Rect{}) {}

TextField::TextField(Rect frame) : Control(frame) {}

void TextField::setText(std::string text) {
    text_ = std::move(text);
    utf16Length_ = Text::utf16Length(text_);
}

std::string TextField::displayedText() const {
    if (!secure_) return text_;
    std::string bullets;
    bullets.reserve(utf16Length_ * 3);
    for (std::size_t i = 0; i < utf16Length_; ++i) bullets += "\u2022";
    return bullets;
}

void TextField::postNotification(const char* name) {
    NotificationCenter::defaultCenter().post(name, Value(std::shared_ptr<Object>(shared_from_this())));
}

bool TextField::canBecomeFirstResponder() const { return isEnabled(); }

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    if (auto d = delegate_.lock(); d && !d->textFieldShouldBeginEditing(self)) return false;
    handingOver() = true;
    bool became = Control::becomeFirstResponder();
    handingOver() = false;
    if (!became) return false;
    editing_ = true;
    if (clearsOnBeginEditing_) setText({});
    if (auto d = delegate_.lock()) d->textFieldDidBeginEditing(self);
    sendActionsForControlEvents(EventEditingDidBegin);
    postNotification(kTextDidBeginEditingNotification);
    Keyboard::show();
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return Control::resignFirstResponder();
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    if (auto d = delegate_.lock(); d && !d->textFieldShouldEndEditing(self)) return false;
    if (!Control::resignFirstResponder()) return false;
    editing_ = false;
    if (auto d = delegate_.lock()) d->textFieldDidEndEditing(self);
    sendActionsForControlEvents(EventEditingDidEnd);
    postNotification(kTextDidEndEditingNotification);
    if (!handingOver() && !Responder::firstResponder()) Keyboard::hide();
    return true;
}

bool TextField::tap() {
    if (!acceptsTouches()) return false;
    auto keep = shared_from_this();
    sendActionsForControlEvents(EventTouchDown);
    sendActionsForControlEvents(EventTouchUpInside);
    becomeFirstResponder();
    return true;
}

bool TextField::replace(TextRange range, const std::string& replacement) {
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    if (auto d = delegate_.lock();
        d && !d->textFieldShouldChangeCharactersInRangeReplacementString(self, range, replacement))
        return false;
    // The delegate may have changed the text: the range is checked against
    // the text as it is now.
    const bool wholeCharacter = replacement.empty() || (static_cast<unsigned char>(replacement[0]) & 0xC0) != 0x80;
    if (range.location == utf16Length_ && range.length == 0 && wholeCharacter) {
        // Typing at the end, the common case: appended, and the length moves
        // by the new character's alone. (A character starting with a lead
        // byte never completes a broken sequence the text may end with.)
        text_ += replacement;
        utf16Length_ += Text::utf16Length(replacement);
    } else if (replacement.empty() && range.location + range.length == utf16Length_ && deleteAtEnd(range.length)) {
        // The delete key: the characters go from the end, found from there.
    } else {
        std::string before = Text::utf16Prefix(text_, range.location);
        std::string upToEnd = Text::utf16Prefix(text_, range.location + range.length);
        setText(before + replacement + text_.substr(upToEnd.size()));
    }
    sendActionsForControlEvents(EventEditingChanged);
    postNotification(kTextDidChangeNotification);
    return true;
}

bool TextField::typeText(const std::string& text) {
    if (!editing_ && !tap()) return false;
    if (!editing_) return false;
    auto keep = shared_from_this();
    auto codePoints = Text::decodeUTF8(text);
    if (!codePoints) return false;
    for (char32_t c : *codePoints) {
        if (!editing_) break;
        replace({utf16Length_, 0}, Text::encodeUTF8(c));
    }
    return true;
}

bool TextField::deleteAtEnd(std::size_t units) {
    std::size_t bytes = 0;
    std::size_t counted = 0;
    while (counted < units) {
        std::size_t characterUnits = 0;
        const std::size_t n =
            Text::lastCharacterLength(std::string_view(text_).substr(0, text_.size() - bytes), characterUnits);
        if (n == 0) return false;
        bytes += n;
        counted += characterUnits;
    }
    // A range that ends inside a surrogate pair is left to the general path.
    if (counted != units) return false;
    text_.resize(text_.size() - bytes);
    utf16Length_ -= units;
    return true;
}

bool TextField::deleteBackward() {
    if (!editing_ || text_.empty()) return false;
    auto keep = shared_from_this();
    // The last character as a reader sees it goes (a flag, a letter with
    // its marks); it alone is looked at, so a key costs the same at any
    // length of text.
    std::size_t units = 0;
    UTF8::lastClusterLength(text_, units);
    return replace({utf16Length_ - units, units}, "");
}

bool TextField::tapClearButton() {
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    if (auto d = delegate_.lock(); d && !d->textFieldShouldClear(self)) return false;
    setText({});
    if (editing_) {
        sendActionsForControlEvents(EventEditingChanged);
        postNotification(kTextDidChangeNotification);
    }
    return true;
}

bool TextField::pressReturn() {
    if (!editing_) return false;
    auto self = std::static_pointer_cast<TextField>(shared_from_this());
    bool should = true;
    if (auto d = delegate_.lock()) should = d->textFieldShouldReturn(self);
    if (!should) return false;
    bool hasExitActions = actionCountForControlEvents(EventEditingDidEndOnExit) > 0;
    sendActionsForControlEvents(EventEditingDidEndOnExit);
    if (hasExitActions) resignFirstResponder();
    return true;
}

}  // namespace clipora::platform

#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "share/UI/SXFormControllerLargeTextField.h"

namespace clipora {

namespace platform {
class Label;
}

// The large text form with a counter of the characters left (UTF-16 units,
// as the services count), red below zero: a bold 14-point right-aligned
// label of 150 x 15 points, 15 points in from the text view's right edge
// and 9 up from its bottom. It follows the text view: it is placed again
// whenever the text view is fitted above the keyboard, and with every update
// (editing begins, the text changes, editing ends), so it never stays where
// a keyboard now covers it.
class SXCountedTextForm : public SXFormControllerLargeTextField {
public:
    // The most characters a message may have.
    virtual std::size_t limit() const = 0;
    // Characters left (negative when over).
    long remaining();

    void keyboardWillShow(const platform::Notification& notification) override;
    // Shows the characters left (making the counter on first use) and
    // places it.
    void updateCounter();
    // Puts the counter in the text view's lower right corner.
    void layoutCounter();
    void textViewDidBeginEditing(const std::shared_ptr<platform::TextView>&) override { updateCounter(); }
    void textViewDidChange(const std::shared_ptr<platform::TextView>&) override { updateCounter(); }
    void textViewDidEndEditing(const std::shared_ptr<platform::TextView>&) override { updateCounter(); }

    const std::shared_ptr<platform::Label>& counter() const { return counter_; }

protected:
    // Over the limit: shows "Message is too long" with `message` and answers
    // true (the caller then sends nothing).
    bool refuseWhenTooLong(const std::string& message);
    // What the counter shows before the number.
    virtual std::string counterPrefix() const { return {}; }

private:
    std::shared_ptr<platform::Label> counter_;
};

}  // namespace clipora

#include "platform/uikit/TextView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/uikit/Keyboard.h"
#include "platform/uikit/TextField.h"
#include "tests/platform/uikit/UIKitTest.h"

using namespace clipora::platform;

namespace clipora::test {
namespace {

class ViewLog : public TextViewDelegate {
public:
    bool textViewShouldBeginEditing(const std::shared_ptr<TextView>&) override {
        log.push_back("shouldBegin");
        return allowBegin;
    }
    void textViewDidBeginEditing(const std::shared_ptr<TextView>&) override { log.push_back("didBegin"); }
    void textViewDidChange(const std::shared_ptr<TextView>& view) override { log.push_back("change " + view->text()); }
    void textViewDidEndEditing(const std::shared_ptr<TextView>& view) override {
        log.push_back("didEnd " + view->text());
    }
    std::vector<std::string> log;
    bool allowBegin = true;
};

using TextViewTest = UIKitTest;

TEST_F(TextViewTest, TypingGoesThroughTheDelegateCharacterByCharacter) {
    auto view = std::make_shared<TextView>(Rect{0, 0, 320, 200});
    auto delegate = std::make_shared<ViewLog>();
    view->setDelegate(delegate);

    delegate->allowBegin = false;
    EXPECT_FALSE(view->typeText("x"));
    EXPECT_EQ(view->text(), "");
    delegate->allowBegin = true;
    delegate->log.clear();

    // An emoji is one character: typed, and deleted, whole.
    EXPECT_TRUE(view->typeText("a\U0001F600"));
    EXPECT_TRUE(Keyboard::isVisible());
    EXPECT_TRUE(view->deleteBackward());
    EXPECT_EQ(view->text(), "a");
    // So is a flag, and a letter with its accent.
    EXPECT_TRUE(view->typeText("e\u0301\U0001F1EB\U0001F1F7"));
    EXPECT_TRUE(view->deleteBackward());
    EXPECT_EQ(view->text(), "ae\u0301");
    EXPECT_TRUE(view->deleteBackward());
    EXPECT_EQ(view->text(), "a");
    EXPECT_EQ(view->utf16Length(), 1u);
    delegate->log.resize(delegate->log.size() - 6);  // the changes above, one per code point and key
    view->setText("set by code");                    // tells nobody
    EXPECT_TRUE(view->resignFirstResponder());
    EXPECT_FALSE(Keyboard::isVisible());
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"shouldBegin", "didBegin", "change a", "change a\U0001F600",
                                                       "change a", "didEnd set by code"}));
    EXPECT_FALSE(view->deleteBackward());  // not editing

    // A field taking the keyboard over ends the view's editing.
    view->becomeFirstResponder();
    auto field = std::make_shared<TextField>();
    EXPECT_TRUE(field->tap());
    EXPECT_FALSE(view->isEditing());
    EXPECT_TRUE(Keyboard::isVisible());
}

// The length a character counter reads follows every change without the
// whole text being measured again.
TEST_F(TextViewTest, TheUTF16LengthFollowsEveryChange) {
    auto view = std::make_shared<TextView>(Rect{0, 0, 320, 200});
    view->setText("caf\xc3\xa9");
    EXPECT_EQ(view->utf16Length(), 4u);
    ASSERT_TRUE(view->typeText("x\xf0\x9f\x8e\xac\xe6\x97\xa5"));  // a surrogate pair among them
    EXPECT_EQ(view->utf16Length(), 8u);
    ASSERT_TRUE(view->deleteBackward());
    ASSERT_TRUE(view->deleteBackward());
    EXPECT_EQ(view->utf16Length(), 5u);
    EXPECT_EQ(view->utf16Length(), Text::utf16Length(view->text()));
    view->setText("");
    EXPECT_EQ(view->utf16Length(), 0u);
}

// The delete key takes the last character in a long text as in a short one,
// its count of UTF-16 units kept (its cost at either length is measured by
// bench/typing.cpp).
TEST_F(TextViewTest, TheDeleteKeyTakesTheLastCharacterInALongTextAsInAShortOne) {
    class Counter : public TextViewDelegate {
    public:
        void textViewDidChange(const std::shared_ptr<TextView>&) override { ++changes; }
        int changes = 0;
    };
    auto view = std::make_shared<TextView>(Rect{0, 0, 320, 200});
    auto delegate = std::make_shared<Counter>();
    view->setDelegate(delegate);
    ASSERT_TRUE(view->becomeFirstResponder());
    // 2,000 characters of one to four bytes (2,400 UTF-16 units).
    std::string chunk;
    const std::string pieces[] = {"a", "\u00e9", "\u20ac", "\U0001F600", " "};
    for (int i = 0; i < 2000; ++i) chunk += pieces[i % 5];
    std::string shortText;
    std::string longText;
    for (int i = 0; i < 2; ++i) shortText += chunk;
    for (int i = 0; i < 200; ++i) longText += chunk;
    auto deleteChunk = [&](const std::string& text) {
        view->setText(text);
        delegate->changes = 0;
        for (int key = 0; key < 2000; ++key)
            if (!view->deleteBackward()) return false;
        const std::size_t left = text.size() - chunk.size();
        return view->text().size() == left && view->text() == text.substr(0, left) && delegate->changes == 2000 &&
               view->utf16Length() == (text.size() / chunk.size() - 1) * 2400;
    };
    EXPECT_TRUE(deleteChunk(shortText)) << "wrong text after deleting in the short text";
    EXPECT_TRUE(deleteChunk(longText)) << "wrong text after deleting in the long text";
}

}  // namespace
}  // namespace clipora::test

/*
 * Checks that TextField tells its delegate each proposed change with a range in UTF-16 units of
 * the text as it stands at that moment: after setText, when the delegate rewrites the text during
 * a change, when deleting multi-unit characters, clusters and invalid bytes, and after clearing.
 * The RangeCase table runs each case's steps against a RecordingDelegate and then compares the
 * recorded "location,length 'text'" lines, the final text and the length of the secure display.
 * TextFieldTypingTest types and deletes across texts of hundreds of thousands of characters, plain
 * and secure, and checks that every range, notification and action still arrives in order.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/TextField.h"
#include "tests/platform/uikit/UIKitTest.h"

using namespace clipora::platform;
using clipora::test::UIKitTest;

namespace {

// Writes down every change the field asks about, as "location,length 'text'";
// `onChange` may answer differently or change the field's text itself (a
// delegate that formats what is typed).
class RecordingDelegate : public TextFieldDelegate {
public:
    std::vector<std::string> changes;
    std::function<bool(TextField&, const std::string&)> onChange;

    bool textFieldShouldChangeCharactersInRangeReplacementString(const std::shared_ptr<TextField>& field,
                                                                 TextRange range, const std::string& s) override {
        changes.push_back(std::to_string(range.location) + "," + std::to_string(range.length) + " '" + s + "'");
        // Returning false keeps the field from applying the change itself; onChange may also call
        // setText, and later ranges must then follow the new text.
        return onChange ? onChange(*field, s) : true;
    }
};

// --- The ranges the delegate is told stay those of the text as it is ---

struct RangeCase {
    // Also becomes the generated test name.
    const char* name;
    std::function<void(const std::shared_ptr<TextField>&, RecordingDelegate&)> steps;
    std::vector<std::string> changes;
    std::string text;
    std::size_t utf16Length;  // of the text at the end
};
// Lets gtest print the case by its name instead of the struct's raw bytes.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// The field starts with `start` and "xy" is typed; the delegate writes
// `rewritten` over the text when asked about the "x", and lets it in.
std::function<void(const std::shared_ptr<TextField>&, RecordingDelegate&)> typeXYRewritingAtX(std::string start,
                                                                                              std::string rewritten) {
    // start and rewritten are captured by value, so the returned steps stay valid after this call
    // returns.
    return [start, rewritten](const std::shared_ptr<TextField>& field, RecordingDelegate& delegate) {
        field->setText(start);
        delegate.onChange = [rewritten](TextField& f, const std::string& s) {
            // Only the "x" call rewrites the text, so the "y" call reports a range in the
            // rewritten text.
            if (s == "x") f.setText(rewritten);
            return true;
        };
        field->typeText("xy");
    };
}

class TextFieldRangeTest : public UIKitTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(TextFieldRangeTest, TheDelegateIsToldTheRangeOfTheTextAsItIs) {
    auto field = std::make_shared<TextField>();
    auto delegate = std::make_shared<RecordingDelegate>();
    field->setDelegate(delegate);
    GetParam().steps(field, *delegate);
    EXPECT_EQ(delegate->changes, GetParam().changes);
    EXPECT_EQ(field->text(), GetParam().text);
    // A secure field shows one bullet per UTF-16 unit of its text.
    field->setSecureTextEntry(true);
    // A bullet is three bytes in UTF-8, so 8 units display as 24 bytes.
    EXPECT_EQ(field->displayedText().size(), GetParam().utf16Length * std::string("\u2022").size());
}

INSTANTIATE_TEST_SUITE_P(
    Editing, TextFieldRangeTest,
    ::testing::Values(RangeCase{"TypingAfterSetTextContinuesAtItsEnd",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate&) {
                                    // The text is 4 units long, so "b" is told at 4, the emoji at
                                    // 5, and "c" at 7, after the emoji's two units; the total is
                                    // 8.
                                    field->setText("a\u00f1\U0001F600");  // 1 + 1 + 2 units
                                    field->typeText("b\U0001F600c");
                                },
                                {"4,0 'b'", "5,0 '\U0001F600'", "7,0 'c'"},
                                "a\u00f1\U0001F600b\U0001F600c",
                                8},
                      RangeCase{"BrokenBytesCountOneUnitEach",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate&) {
                                    // Each of the three bytes after "a" counts as one unit, so "b"
                                    // is told at 4.
                                    field->setText("a\xff\xe2\x82");
                                    field->typeText("b");
                                },
                                {"4,0 'b'"},
                                "a\xff\xe2\x82"
                                "b",
                                5},
                      RangeCase{"ADelegateThatWritesTheTextItselfMovesTheEnd",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate& delegate) {
                                    delegate.onChange = [](TextField& f, const std::string& s) {
                                        std::string upper = s;
                                        for (char& c : upper)
                                            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
                                        // The delegate declines each change but appends the letter
                                        // twice in upper case, so "a" at 0 gives "AA", and "b" is
                                        // then told at 2.
                                        f.setText(f.text() + upper + upper);
                                        return false;
                                    };
                                    field->typeText("ab");
                                },
                                {"0,0 'a'", "2,0 'b'"},
                                "AABB",
                                4},
                      RangeCase{"ADelegateThatLengthensTheTextGetsTheCharacterWhereTheOldEndWas",
                                typeXYRewritingAtX("abc", "0123456"),
                                {"3,0 'x'", "8,0 'y'"},
                                "012x3456y",
                                9},
                      RangeCase{"ADelegateThatShortensTheTextGetsTheCharacterAtItsEnd",
                                typeXYRewritingAtX("abcdef", "ab"),
                                {"6,0 'x'", "3,0 'y'"},
                                "abxy",
                                4},
                      RangeCase{"DeletingATwoUnitCharacterTakesBothUnits",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate&) {
                                    field->typeText("a\U0001F600");
                                    field->deleteBackward();
                                    field->typeText("b");
                                },
                                {"0,0 'a'", "1,0 '\U0001F600'", "1,2 ''", "1,0 'b'"},
                                "ab",
                                2},
                      RangeCase{"TheDeleteKeyTakesWhatAReaderSeesAsOneCharacter",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate&) {
                                    // "e" with a combining accent is one visible character of 2
                                    // units; the two regional indicators that follow show as one
                                    // symbol of 4 units.
                                    field->typeText("e\u0301\U0001F1EB\U0001F1F7");
                                    field->deleteBackward();
                                    field->deleteBackward();
                                    field->typeText("b");
                                },
                                {"0,0 'e'", "1,0 '\u0301'", "2,0 '\U0001F1EB'", "4,0 '\U0001F1F7'", "2,4 ''", "0,2 ''",
                                 "0,0 'b'"},
                                "b",
                                1},
                      RangeCase{"TheDeleteKeyTakesEachByteOfABrokenSequenceAlone",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate&) {
                                    field->setText("a\xff\xe2\x82");
                                    // Tapping starts editing with the cursor at the end of the
                                    // 4-unit text.
                                    field->tap();
                                    field->deleteBackward();
                                    field->deleteBackward();
                                    field->typeText("b");
                                },
                                {"3,1 ''", "2,1 ''", "2,0 'b'"},
                                "a\xff"
                                "b",
                                3},
                      RangeCase{"ADelegateThatRewritesTheTextOnADeleteHasTheRangeTakenFromTheNewText",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate& delegate) {
                                    field->setText("abc");
                                    delegate.onChange = [](TextField& f, const std::string& s) {
                                        if (s.empty()) f.setText("wxyz");
                                        return true;
                                    };
                                    field->tap();
                                    field->deleteBackward();
                                },
                                {"2,1 ''"},
                                "wxz",
                                3},
                      RangeCase{"ADelegateThatEndsTheTextInsideAPairOnADeleteHasThePairGoWhole",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate& delegate) {
                                    field->setText("abc");
                                    delegate.onChange = [](TextField& f, const std::string& s) {
                                        if (s.empty()) f.setText("a\U0001F600");
                                        return true;
                                    };
                                    field->tap();
                                    field->deleteBackward();
                                },
                                {"2,1 ''"},
                                "a",
                                1},
                      RangeCase{"TheClearButtonStartsAgainAtZero",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate&) {
                                    field->typeText("ab");
                                    field->tapClearButton();
                                    field->typeText("c");
                                },
                                {"0,0 'a'", "1,0 'b'", "0,0 'c'"},
                                "c",
                                1},
                      RangeCase{"ClearingOnBeginEditingStartsAgainAtZero",
                                [](const std::shared_ptr<TextField>& field, RecordingDelegate&) {
                                    field->setText("old");
                                    field->setClearsOnBeginEditing(true);
                                    field->typeText("n");
                                },
                                {"0,0 'n'"},
                                "n",
                                1}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// --- Typing costs the same per character however long the text is ---

struct TypingCase {
    const char* name;
    bool secure;
};
void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class TextFieldTypingTest : public UIKitTest, public ::testing::WithParamInterface<TypingCase> {
protected:
    void TearDown() override {
        // Removes the notification observers registered under `this` before the locals they
        // capture go away.
        NotificationCenter::defaultCenter().removeObserver(this);
        UIKitTest::TearDown();
    }
};

// Checks every call as it comes (the range continues where the last one
// ended, in UTF-16 units) and puts the texts it was given together again.
class CheckingDelegate : public TextFieldDelegate {
public:
    std::size_t calls = 0;
    std::size_t wrongRanges = 0;
    std::size_t units = 0;
    std::string typed;

    bool textFieldShouldChangeCharactersInRangeReplacementString(const std::shared_ptr<TextField>&, TextRange range,
                                                                 const std::string& s) override {
        ++calls;
        // Every call must insert at the running end, measured in units, and replace nothing.
        if (range.location != units || range.length != 0) ++wrongRanges;
        // Each call carries one character; in the chunk only the 4-byte one is two UTF-16 units,
        // and every other piece is one.
        units += s.size() == 4 ? 2 : 1;
        typed += s;
        return true;
    }
};

// 2,000 characters of one to four bytes each (the four-byte ones are two
// UTF-16 units).
std::string chunkOfCharacters() {
    // The pieces are 1, 2, 3, 4 and 1 bytes and 1, 1, 1, 2 and 1 units, so 2,000 characters come
    // to 4,400 bytes and 2,400 units, ending in the blank.
    const std::string pieces[] = {"a", "\u00e9", "\u20ac", "\U0001F600", " "};
    std::string chunk;
    for (int i = 0; i < 2000; ++i) chunk += pieces[i % 5];
    return chunk;
}

TEST_P(TextFieldTypingTest, EachCharacterIsToldInOrderFromTheStartToTwoHundredThousand) {
    auto field = std::make_shared<TextField>();
    field->setSecureTextEntry(GetParam().secure);
    auto delegate = std::make_shared<CheckingDelegate>();
    field->setDelegate(delegate);
    std::size_t notifications = 0;
    std::size_t actions = 0;
    // Observes only this field's notifications, so other fields cannot affect the count.
    NotificationCenter::defaultCenter().addObserver(
        TextField::kTextDidChangeNotification, field.get(), [&](const Notification&) { ++notifications; }, this);
    field->addActionForControlEvents([&](const std::shared_ptr<Control>&) { ++actions; }, Control::EventEditingChanged);

    // The text grows by 2,000 characters a time to 200,000. (What a
    // character costs as the text grows is measured by bench/typing.cpp,
    // beside the short text in the same run: a test cannot time it without
    // its verdict hanging on the machine's load.)
    constexpr int kPieces = 100;
    const std::string chunk = chunkOfCharacters();
    // ASSERT stops at the first chunk the field refuses, rather than counting on after a failure.
    for (int piece = 0; piece < kPieces; ++piece) ASSERT_TRUE(field->typeText(chunk));

    // Every character went through the delegate, the actions and the
    // notification, in order and with its range.
    const std::size_t characters = kPieces * 2000;
    EXPECT_EQ(delegate->calls, characters);
    EXPECT_EQ(delegate->wrongRanges, 0u);
    EXPECT_EQ(notifications, characters);
    EXPECT_EQ(actions, characters);
    // 100 chunks of 4,400 bytes, 440,000 in all.
    EXPECT_EQ(field->text().size(), kPieces * chunk.size());
    // EXPECT_TRUE prints no operands on failure, unlike EXPECT_EQ, which would print both long
    // strings.
    EXPECT_TRUE(delegate->typed == field->text());
    if (GetParam().secure) {
        // 100 chunks of 2,400 units give 240,000 bullets of three bytes each.
        EXPECT_EQ(field->displayedText().size(), delegate->units * std::string("\u2022").size());
    }
}

// The delete key takes the last character, and tells each range, in a long
// text as in a short one (its cost at either length is measured by
// bench/typing.cpp).
TEST_P(TextFieldTypingTest, TheDeleteKeyTakesTheLastCharacterInALongTextAsInAShortOne) {
    auto field = std::make_shared<TextField>();
    field->setSecureTextEntry(GetParam().secure);
    auto delegate = std::make_shared<RecordingDelegate>();
    field->setDelegate(delegate);
    std::size_t notifications = 0;
    NotificationCenter::defaultCenter().addObserver(
        TextField::kTextDidChangeNotification, field.get(), [&](const Notification&) { ++notifications; }, this);
    // Deleting needs an editing field; the setText calls below are expected to keep it editing
    // with the cursor at the end.
    ASSERT_TRUE(field->tap());

    constexpr int kKeys = 2000;
    const std::string chunk = chunkOfCharacters();  // 2,000 characters, 2,400 units
    std::string shortText;
    std::string longText;
    for (int i = 0; i < 2; ++i) shortText += chunk;
    for (int i = 0; i < 200; ++i) longText += chunk;
    // Deletes the last 2,000 characters of `text` (one chunk) and checks
    // every range the delegate was told and what is left.
    auto deleteChunk = [&](const std::string& text) {
        field->setText(text);
        delegate->changes.clear();
        notifications = 0;
        for (int key = 0; key < kKeys; ++key)
            if (!field->deleteBackward()) return false;
        // What is left must be the original text minus exactly one chunk's 4,400 bytes, with the
        // rest unchanged.
        if (field->text().size() != text.size() - chunk.size() || field->text() != text.substr(0, field->text().size()))
            return false;
        // The text ends in a blank; the last key takes the chunk's first
        // character, "a" at one unit after the rest.
        const std::size_t units = (text.size() / chunk.size()) * 2400;
        // For the short text this is 4,800 units, so the first delete must be "4799,1" for the
        // blank and the last "2400,1" for the chunk's leading "a".
        if (delegate->changes.front() != std::to_string(units - 1) + ",1 ''" ||
            delegate->changes.back() != std::to_string(units - 2400) + ",1 ''" || notifications != kKeys)
            return false;
        return true;
    };
    EXPECT_TRUE(deleteChunk(shortText)) << "wrong text or ranges after deleting in the short text";
    // The long text is 200 chunks, 480,000 units, so the same checks run from "479999,1" down to
    // "477600,1".
    EXPECT_TRUE(deleteChunk(longText)) << "wrong text or ranges after deleting in the long text";
}

INSTANTIATE_TEST_SUITE_P(Fields, TextFieldTypingTest,
                         ::testing::Values(TypingCase{"Plain", false}, TypingCase{"Secure", true}),
                         [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

}  // namespace

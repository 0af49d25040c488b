#include "platform/foundation/Document.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace clipora::platform {
namespace {

// A value of a document can only be read in place or taken out whole.
static_assert(!std::is_copy_constructible_v<DocumentValue> && !std::is_move_constructible_v<DocumentValue>);
static_assert(!std::is_copy_assignable_v<DocumentValue> && !std::is_copy_constructible_v<DocumentEntry>);
static_assert(!std::is_copy_constructible_v<Document> && std::is_nothrow_move_constructible_v<Document>);

// Long enough that no string of the document could live in a Value's own
// bytes: a read of freed storage cannot pass by chance.
const std::string kLong = "a text well beyond any short-string buffer, " + std::string(200, 'x');

// {"list":[1, -2, 18446744073709551615, 2.5, true, null, kLong],
//  "name":"short", "nested":{"a":{}, "b":[]}}, its entries given unsorted
// to nothing: the builder takes them in key order.
Document makeDocument(DocumentBuilder& builder) {
    using Node = DocumentBuilder::Node;
    builder.start(64);
    const std::vector<Node> items = {DocumentBuilder::integer(1),
                                     DocumentBuilder::integer(-2),
                                     DocumentBuilder::unsignedInteger(18446744073709551615ull),
                                     DocumentBuilder::real(2.5),
                                     DocumentBuilder::boolean(true),
                                     DocumentBuilder::null(),
                                     builder.string(kLong)};
    const Node list = builder.array(items.data(), items.size());
    const std::vector<std::pair<std::string, Node>> inner = {{"a", builder.dictionary(0, [](std::size_t) {
                                                                  return std::pair<std::string, Node>();
                                                              })},
                                                             {"b", builder.array(nullptr, 0)}};
    const Node nested = builder.dictionary(inner.size(), [&](std::size_t i) -> const auto& { return inner[i]; });
    const std::vector<std::pair<std::string, Node>> top = {
        {"list", list}, {"name", builder.string("short")}, {"nested", nested}};
    const Node root = builder.dictionary(top.size(), [&](std::size_t i) -> const auto& { return top[i]; });
    return builder.finish(root);
}

Value expectedValue() {
    return Value::makeDictionary(
        {{"list", Value::makeArray({1, -2, 18446744073709551615ull, 2.5, true, Value(), kLong})},
         {"name", "short"},
         {"nested", Value::makeDictionary({{"a", Value::makeDictionary()}, {"b", Value::makeArray()}})}});
}

TEST(DocumentTest, ReadsAsAValueReads) {
    DocumentBuilder builder;
    const Document document = makeDocument(builder);
    const DocumentValue& root = document.root();
    ASSERT_TRUE(root.isDictionary());
    EXPECT_EQ(root.count(), 3u);
    std::vector<std::string> keys;
    for (const DocumentEntry& entry : root.entries()) keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"list", "name", "nested"}));
    EXPECT_EQ(root.find("missing"), nullptr);
    EXPECT_FALSE(root.contains("nam"));
    ASSERT_TRUE(root.find("name"));
    EXPECT_EQ(root.find("name")->string(), "short");
    EXPECT_EQ(root.find("name")->integer(), std::nullopt);

    const DocumentValue* list = root.find("list");
    ASSERT_TRUE(list && list->isArray());
    EXPECT_EQ(list->count(), 7u);
    EXPECT_EQ(list->at(0)->integer(), 1);
    EXPECT_EQ(list->at(1)->integer(), -2);
    EXPECT_EQ(list->at(1)->unsignedInteger(), std::nullopt);
    EXPECT_TRUE(list->at(2)->isUnsignedInteger());
    EXPECT_EQ(list->at(2)->integer(), std::nullopt);
    EXPECT_EQ(list->at(2)->unsignedInteger(), 18446744073709551615ull);
    EXPECT_EQ(list->at(3)->real(), 2.5);
    EXPECT_EQ(list->at(4)->boolean(), true);
    EXPECT_TRUE(list->at(5)->isNull());
    EXPECT_EQ(list->at(6)->string(), kLong);
    EXPECT_EQ(list->at(7), nullptr);
    EXPECT_EQ(list->items().size(), 7u);
    EXPECT_TRUE(list->entries().empty());
    EXPECT_EQ(list->find("list"), nullptr);
    EXPECT_TRUE(root.find("nested")->find("a")->isDictionary());
    EXPECT_EQ(root.find("nested")->find("b")->count(), 0u);
    EXPECT_EQ(root.toValue(), expectedValue());
}

// A value taken out of a document owns what it holds: the document's
// storage is gone before it is read (the address sanitizer reports any
// read of it).
TEST(DocumentTest, AValueTakenOutOutlivesItsDocument) {
    std::optional<Value> whole;
    std::optional<Value> list;
    std::optional<Value> text;
    {
        DocumentBuilder builder;
        auto document = std::make_optional(makeDocument(builder));
        whole = document->root().toValue();
        list = document->root().find("list")->toValue();
        text = document->root().find("list")->at(6)->toValue();
        document.reset();
        // The builder's next document reuses nothing of the last one.
        const Document next = makeDocument(builder);
        EXPECT_EQ(next.root().toValue(), expectedValue());
    }
    EXPECT_EQ(*whole, expectedValue());
    EXPECT_EQ(*list, *expectedValue().find("list"));
    ASSERT_TRUE(text->string());
    EXPECT_EQ(*text->string(), kLong);
}

// Moving a document moves its ownership, not its values: what was found
// before the move is read after it.
TEST(DocumentTest, MovingADocumentKeepsWhatWasFoundInIt) {
    DocumentBuilder builder;
    Document first = makeDocument(builder);
    const DocumentValue* list = first.root().find("list");
    const std::size_t held = first.bytesHeld();
    EXPECT_GT(held, kLong.size());
    Document second = std::move(first);
    EXPECT_TRUE(first.root().isNull());
    EXPECT_EQ(first.bytesHeld(), 0u);
    EXPECT_EQ(second.bytesHeld(), held);
    EXPECT_EQ(list->at(6)->string(), kLong);
    Document third;
    third = std::move(second);
    EXPECT_EQ(list->at(6)->string(), kLong);
    EXPECT_EQ(third.root().toValue(), expectedValue());
}

// Strings of every length around the one kept inside a value read back
// whole, in an array and at the root, also after the document is moved.
TEST(DocumentTest, StringsOfEveryLengthReadBack) {
    DocumentBuilder builder;
    std::vector<std::string> texts;
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i + length) % 26);
        texts.push_back(text);
    }
    builder.start(1);
    std::vector<DocumentBuilder::Node> items;
    for (const std::string& text : texts) items.push_back(builder.string(text));
    Document array = builder.finish(builder.array(items.data(), items.size()));
    Document moved = std::move(array);
    ASSERT_EQ(moved.root().count(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(moved.root().at(i)->string(), texts[i]) << i;
    for (const std::string& text : texts) {
        builder.start(text.size());
        Document alone = builder.finish(builder.string(text));
        const auto view = alone.root().string();
        Document elsewhere = std::move(alone);
        EXPECT_EQ(view, text);
        EXPECT_EQ(elsewhere.root().toValue(), Value(text));
    }
}

}  // namespace
}  // namespace clipora::platform

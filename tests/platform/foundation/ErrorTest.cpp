/*
 * Tests Error as a copyable value whose localized description falls back to a text built from its
 * domain and code when the user info holds no string description. Errors built from errno take the
 * POSIX domain, the system's message and the path. A cause attached with withUnderlyingError takes
 * part in equality and is rendered inline, once per level, by description(). The last test checks
 * that an InvalidArgumentException caught as an Exception keeps its name, reason and user info.
 */
#include "platform/foundation/Error.h"

#include <cerrno>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "platform/foundation/InvalidArgumentException.h"

namespace clipora::platform {
namespace {

TEST(ErrorTest, DescriptionDefaultsToDomainAndCode) {
    Error plain("ExampleErrorDomain", -2);
    EXPECT_EQ(plain.localizedDescription(), "The operation couldn't be completed. (ExampleErrorDomain error -2.)");
    // With no failure-reason entry in the user info, the answer is nullopt, not a fallback text.
    EXPECT_EQ(plain.localizedFailureReason(), std::nullopt);

    Error described = Error::withDescription("D", 7, "Something broke");
    EXPECT_EQ(described.localizedDescription(), "Something broke");
    // description() quotes the localized description, then lists each user info entry on its own
    // line, indented four spaces and ended by ";".
    EXPECT_EQ(described.description(),
              "Error Domain=D Code=7 \"Something broke\" UserInfo={\n"
              "    localizedDescription = \"Something broke\";\n}");

    // A description of the wrong kind is ignored rather than misread.
    Error odd("D", 1, {{std::string(Error::kLocalizedDescriptionKey), Value(5)}});
    // The integer 5 under the description key is not turned into "5": the text is the same as if
    // the key were absent.
    EXPECT_EQ(odd.localizedDescription(), "The operation couldn't be completed. (D error 1.)");

    Error reason("D", 1, {{std::string(Error::kLocalizedFailureReasonKey), Value("because")}});
    EXPECT_EQ(reason.localizedFailureReason(), "because");
}

TEST(ErrorTest, IsACopyableValueWithAnUnderlyingError) {
    // fromErrno keeps errno as the code and stores the path, as a string Value, under
    // kFilePathKey.
    Error cause = Error::fromErrno(ENOENT, "/nowhere");
    EXPECT_EQ(cause.domain(), Error::kPOSIXErrorDomain);
    EXPECT_EQ(cause.code(), ENOENT);
    EXPECT_EQ(cause.localizedDescription(), "No such file or directory");
    EXPECT_EQ(*cause.userInfo().at(std::string(Error::kFilePathKey)).string(), "/nowhere");

    Error outer = Error("Files", 4).withUnderlyingError(cause);
    ASSERT_NE(outer.underlyingError(), nullptr);
    EXPECT_EQ(*outer.underlyingError(), cause);

    // The copy has its own user info: a key set on it leaves the original's user info empty, so
    // the two then compare unequal.
    Error copy = outer;
    copy.setUserInfoValue("extra", 1);
    EXPECT_TRUE(outer.userInfo().empty());
    EXPECT_NE(copy, outer);
    EXPECT_EQ(Error(outer), outer);
    // Equality covers the cause too: the same domain and code differ with no cause or with another
    // cause.
    EXPECT_NE(outer, Error("Files", 4));
    EXPECT_NE(outer, Error("Files", 4).withUnderlyingError(Error("Other", 1)));

    std::optional<Error> none;
    EXPECT_FALSE(none);
}

// A cause is described in place, once: the text of a chain grows with its
// length, whatever the texts hold.
TEST(ErrorTest, AChainIsDescribedOnceALevel) {
    const Error inner = Error::withDescription("D", 1, "say \"a\\b\"");
    const Error outer = Error("E", 2).withUnderlyingError(inner);
    // The cause is nested after "underlyingError = " without extra indentation. Its header shows
    // its text as written, while its user info line escapes each quote and backslash once.
    EXPECT_EQ(outer.description(),
              "Error Domain=E Code=2 \"The operation couldn't be completed. (E error 2.)\" UserInfo={\n"
              "    underlyingError = Error Domain=D Code=1 \"say \"a\\b\"\" UserInfo={\n"
              "    localizedDescription = \"say \\\"a\\\\b\\\"\";\n};\n}");

    Error chain = inner;
    // Each of the 2000 levels wraps the chain so far, and its text holds quotes and a backslash
    // that need escaping.
    for (int level = 0; level < 2000; ++level)
        chain = Error::withDescription("D", level, "level \"" + std::to_string(level) + "\" \\").withUnderlyingError(chain);
    const std::string text = chain.description();
    // Under 200 characters per level for 2001 levels: a rendering that escaped nested descriptions
    // again at each level would grow far faster than the chain.
    EXPECT_LT(text.size(), 2001u * 200);
    EXPECT_EQ(text.find("\\\\\\"), std::string::npos);  // no escape of an escape
    EXPECT_NE(text.find("level \"1999\""), std::string::npos);
    EXPECT_NE(text.find("say \"a\\b\""), std::string::npos);
}

TEST(ErrorTest, TransportConstants) {
    // isCancellation needs both the URL domain and the cancelled code: -999 under another domain
    // is not a cancellation.
    Error cancelled(std::string(Error::kURLErrorDomain), Error::kURLErrorCancelled);
    EXPECT_EQ(cancelled.domain(), "NSURLErrorDomain");
    EXPECT_EQ(cancelled.code(), -999);
    EXPECT_TRUE(cancelled.isCancellation());
    EXPECT_FALSE(Error("Other", -999).isCancellation());
    EXPECT_EQ(Error::kWebKitErrorDomain, "WebKitErrorDomain");
    EXPECT_EQ(Error::kWebKitErrorFrameLoadInterrupted, 102);
}

TEST(ErrorTest, InvalidArgumentExceptionCarriesReasonAndUserInfo) {
    try {
        throw InvalidArgumentException("items in fbids must be NSString or NSNumber",
                                       {{"invalid class", Value("Dictionary")}});
    } catch (const Exception& e) {
        // The exception is caught through its base, and what() returns the same text as reason().
        EXPECT_EQ(e.name(), Exception::kInvalidArgumentName);
        EXPECT_EQ(e.reason(), "items in fbids must be NSString or NSNumber");
        EXPECT_STREQ(e.what(), "items in fbids must be NSString or NSNumber");
        EXPECT_EQ(e.userInfo().at("invalid class"), Value("Dictionary"));
    }
}

}  // namespace
}  // namespace clipora::platform

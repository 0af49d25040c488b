/*
 * Tests RQFormDataRequest against a loopback HTTP server whose POST /form handler stores what its
 * own parsers made of each request (method, Content-Type, body, multipart parts, form fields). One
 * test uses a raw socket server instead to see the body bytes exactly as sent. Each test builds a
 * request with form(), adds values and files, sends it with runAsync, then checks last() or
 * hits(). The handler and the test both touch received_, so every access goes through mutex_. The
 * tests cover URL-encoded versus multipart bodies, escaping of names, encoding fallback, set
 * versus add, missing files, copies and upload progress.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/request/RQError.h"
#include "net/request/RQFormDataRequest.h"
#include "platform/foundation/FileManager.h"
#include "tests/net/request/RequestTestSupport.h"
#include "tests/support/RawServer.h"

namespace clipora::test {
namespace {

using platform::Data;
using platform::URL;

// What the loopback server's own parsers made of one request.
struct Received {
    std::string method;
    std::string contentType;
    std::string body;
    // True only when the server recognised the body as multipart/form-data; the url-encoded tests
    // expect false here.
    bool multipart = false;
    // Multimaps keep fields that share a name; parts is filled from multipart bodies and params
    // from url-encoded ones.
    std::multimap<std::string, httplib::MultipartFormData> parts;
    std::multimap<std::string, std::string> params;
};

class FormDataRequestTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        // The route is registered before start() so it is in place before any request can arrive.
        server_.server().Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            Received r;
            r.method = req.method;
            r.contentType = req.get_header_value("Content-Type");
            r.body = req.body;
            r.multipart = req.is_multipart_form_data();
            // httplib puts multipart parts in req.files and decoded url-encoded fields in
            // req.params, so each test reads whichever of the two matches the format sent.
            for (const auto& [name, part] : req.files) r.parts.emplace(name, part);
            for (const auto& [name, value] : req.params) r.params.emplace(name, value);
            // Appended in arrival order, so last() returns the newest request and hits() counts
            // them all.
            received_.push_back(std::move(r));
            res.set_content("ok", "text/plain");
        });
        server_.start();
    }

    std::shared_ptr<RQFormDataRequest> form() {
        return RQFormDataRequest::requestWithURL(URL::fromString(server_.url("/form")));
    }

    // Written in binary mode so embedded NULs and CR/LF bytes reach the file unchanged; the
    // returned full path is what addFileForKey expects.
    std::string writeFile(const std::string& name, const std::string& contents) {
        auto path = (home() / name).string();
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    // Returns a copy taken under the lock; with nothing received it returns an empty Received
    // rather than touching back() on an empty vector.
    Received last() {
        std::lock_guard lock(mutex_);
        return received_.empty() ? Received{} : received_.back();
    }

    // Used to prove that a failed request reached the server zero times, or that each copy added
    // exactly one hit.
    std::size_t hits() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

    LoopbackServer server_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

TEST_F(FormDataRequestTest, URLEncodedValuesArriveFieldByField) {
    auto request = form();
    // Arguments are value first, key second, so this posts a=1.
    request->addPostValueForKey("1", "a");
    request->addPostValueForKey("x y", "b");
    request->addPostValueForKey("&=+%?#\"'~ é", "odd key&=");
    request->addPostValueForKey(42, "number");
    ASSERT_TRUE(runAsync(request));
    ASSERT_FALSE(request->error());

    auto r = last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded; charset=utf-8");
    // Pairs keep their insertion order and a space becomes %20, not '+': "x y" is sent as b=x%20y.
    EXPECT_EQ(r.body.substr(0, 11), "a=1&b=x%20y");
    // The last pair added is number=42, so a body ending in '2' shows the pairs are joined with
    // '&' and nothing trails them.
    EXPECT_EQ(r.body.back(), '2') << "no '&' after the last pair";
    ASSERT_EQ(r.params.size(), 4u);
    EXPECT_EQ(r.params.find("a")->second, "1");
    EXPECT_EQ(r.params.find("b")->second, "x y");
    EXPECT_EQ(r.params.find("odd key&=")->second, "&=+%?#\"'~ é");
    EXPECT_EQ(r.params.find("number")->second, "42");
    // With only plain values the request stays URL-encoded and builds its body in memory.
    EXPECT_EQ(request->postFormat(), RQFormDataRequest::kURLEncoded);
    EXPECT_FALSE(request->shouldStreamPostDataFromDisk());
}

TEST_F(FormDataRequestTest, MultipartPartsArriveWithHostileNamesAndBoundaryLikeValues) {
    auto request = form();
    const std::string boundaryAtAdd = request->boundary();
    // A value that holds this request's boundary lines, and one that holds
    // the fixed text every boundary starts with.
    const std::string trap = "before\r\n--" + boundaryAtAdd +
                             "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n--" + boundaryAtAdd + "--\r\nafter";
    const std::string fixed = "\r\n--0xKhTmLbOuNdArY\r\n--0xKhTmLbOuNdArY--\r\n";
    request->addPostValueForKey(trap, "trap");
    request->addPostValueForKey(fixed, "fixed");
    request->addPostValueForKey("quoted", "say \"hi\"");
    request->addPostValueForKey("injected", "k\r\nContent-Type: text/evil");
    // The length argument of 16 keeps the two embedded NUL bytes that a plain C-string constructor
    // would stop at.
    const std::string photo = writeFile("photo.png", std::string("\x89PNG\r\n\x1a\n\0\0binary", 16));
    request->addFileForKey(photo, "photo");
    request->addDataWithFileNameAndContentTypeForKey(Data{'r', 'a', 'w'}, "a\"b\r\n.txt", "text/plain", "blob");
    request->addDataForKey(Data{0, 1, 2}, "data");
    ASSERT_TRUE(runAsync(request));
    ASSERT_FALSE(request->error());

    auto r = last();
    EXPECT_EQ(r.method, "POST");
    ASSERT_TRUE(r.multipart);
    EXPECT_EQ(r.contentType, "multipart/form-data; charset=utf-8; boundary=" + request->boundary());
    EXPECT_NE(request->boundary(), boundaryAtAdd) << "a value holding the boundary makes a new one";
    // rfind with position 0 succeeds only at index 0, so this checks that the new boundary starts
    // with kBoundaryPrefix.
    EXPECT_EQ(request->boundary().rfind(RQFormDataRequest::kBoundaryPrefix, 0), 0u);
    EXPECT_EQ(request->postFormat(), RQFormDataRequest::kMultipartFormData);
    // Seven parts: trap, fixed, the quoted key, the injected key, photo, blob and data.
    ASSERT_EQ(r.parts.size(), 7u);

    EXPECT_EQ(r.parts.find("trap")->second.content, trap);
    EXPECT_EQ(r.parts.find("fixed")->second.content, fixed);
    // Quotes, CR and LF cannot leave the quoted name: they arrive escaped.
    ASSERT_EQ(r.parts.count("say %22hi%22"), 1u);
    EXPECT_EQ(r.parts.find("say %22hi%22")->second.content, "quoted");
    ASSERT_EQ(r.parts.count("k%0D%0AContent-Type: text/evil"), 1u);
    EXPECT_EQ(r.parts.find("k%0D%0AContent-Type: text/evil")->second.content_type, "");

    const auto& file = r.parts.find("photo")->second;
    EXPECT_EQ(file.filename, "photo.png");
    // No type was given for the photo, so image/png must come from the .png extension.
    EXPECT_EQ(file.content_type, "image/png");
    EXPECT_EQ(file.content, std::string("\x89PNG\r\n\x1a\n\0\0binary", 16));
    const auto& blob = r.parts.find("blob")->second;
    EXPECT_EQ(blob.filename, "a%22b%0D%0A.txt");
    EXPECT_EQ(blob.content_type, "text/plain");
    EXPECT_EQ(blob.content, "raw");
    const auto& data = r.parts.find("data")->second;
    EXPECT_EQ(data.filename, "file");
    EXPECT_EQ(data.content_type, "application/octet-stream");
    EXPECT_EQ(data.content, std::string("\0\1\2", 3));

    // Files make the body go through a temporary file, removed afterwards.
    EXPECT_TRUE(request->shouldStreamPostDataFromDisk());
    EXPECT_FALSE(platform::FileManager::fileExists(request->postBodyFilePath()));
}

TEST_F(FormDataRequestTest, TextThatIsNotUTF8KeepsEveryPartWithItsHead) {
    // Bytes the encoding cannot take become '?' in keys, file names, types
    // and values alike; no part loses its Content-Disposition.
    for (const auto encoding : {platform::Text::Encoding::UTF8, platform::Text::Encoding::ISOLatin1}) {
        // Labels any failure with the charset being tried, since both passes run the same
        // assertions.
        SCOPED_TRACE(platform::Text::charsetNameForEncoding(encoding));
        auto request = form();
        request->setStringEncoding(encoding);
        request->addPostValueForKey("va\xFFlue", "k\xFFy");
        request->addPostValueForKey("plain", "plain");
        request->addDataWithFileNameAndContentTypeForKey(bytes("file body"), "na\xFEme.txt", "text/pl\xFFin",
                                                         "fi\xFFle");
        // The literal is split so that \xC0 ends the hex escape; written as one literal, \xC0d
        // would swallow the 'd' as a further hex digit. std::nullopt leaves the content type to be
        // chosen by the request.
        request->addFileWithFileNameAndContentTypeForKey(writeFile("on-disk.txt", "from disk"), "\xC0" "disk.txt",
                                                         std::nullopt, "disk");
        ASSERT_TRUE(runAsync(request));
        ASSERT_FALSE(request->error());
        auto r = last();
        ASSERT_TRUE(r.multipart);
        // Two values, one in-memory file and one on-disk file, each of which must arrive as its
        // own part with a name.
        ASSERT_EQ(r.parts.size(), 4u);
        ASSERT_EQ(r.parts.count("k?y"), 1u);
        EXPECT_EQ(r.parts.find("k?y")->second.content, "va?lue");
        EXPECT_EQ(r.parts.find("plain")->second.content, "plain");
        ASSERT_EQ(r.parts.count("fi?le"), 1u);
        const auto& file = r.parts.find("fi?le")->second;
        EXPECT_EQ(file.filename, "na?me.txt");
        EXPECT_EQ(file.content_type, "text/pl?in");
        EXPECT_EQ(file.content, "file body");
        ASSERT_EQ(r.parts.count("disk"), 1u);
        EXPECT_EQ(r.parts.find("disk")->second.filename, "?disk.txt");
        EXPECT_EQ(r.parts.find("disk")->second.content, "from disk");
    }
}

TEST_F(FormDataRequestTest, MultipartBodyLayout) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
        bool withFile;
        std::string expected;  // "B" stands for the boundary
    };
    const std::vector<Case> cases = {
        {"one value", {{"a", "1"}}, false, "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n"},
        {"two values",
         {{"a", "1"}, {"b", "2"}},
         false,
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B\r\n"
         "Content-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--B--\r\n"},
        {"value and file",
         {{"a", "1"}},
         true,
         "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B\r\n"
         "Content-Disposition: form-data; name=\"f\"; filename=\"file\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\nXY\r\n--B--\r\n"},
    };
    // The body's bytes as they came.
    std::mutex bodyMutex;
    std::string body;
    // A raw socket server is used because httplib's parsed view hides the exact bytes and CRLF
    // layout that this test checks.
    RawServer raw([&](RawServer::Connection& connection) {
        const std::string request = connection.readRequest();
        // The body starts after the first blank line; the + 4 skips the "\r\n\r\n" itself. With no
        // blank line the body is recorded as empty.
        const auto headEnd = request.find("\r\n\r\n");
        {
            std::lock_guard lock(bodyMutex);
            body = headEnd == std::string::npos ? std::string() : request.substr(headEnd + 4);
        }
        // Connection: close with an exact Content-Length lets the client finish reading without
        // waiting on an open connection.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = RQFormDataRequest::requestWithURL(URL::fromString(raw.url("/raw")));
        // Forces multipart even for values-only cases, which would otherwise be sent URL-encoded.
        request->setPostFormat(RQFormDataRequest::kMultipartFormData);
        for (const auto& [key, value] : c.values) request->addPostValueForKey(value, key);
        if (c.withFile) request->addDataForKey(Data{'X', 'Y'}, "f");
        ASSERT_TRUE(runAsync(request));
        ASSERT_FALSE(request->error());
        // The server callback writes body from its own connection handling, so the test reads it
        // under the same mutex.
        std::lock_guard lock(bodyMutex);
        EXPECT_EQ(body, platform::Text::replaceAll(c.expected, "B", request->boundary()));
    }
}

TEST_F(FormDataRequestTest, AddingAFileSwitchesToMultipart) {
    auto request = form();
    request->addPostValueForKey("v", "k");
    request->addDataForKey(Data{'d'}, "d");
    ASSERT_EQ(request->postFormat(), RQFormDataRequest::kURLEncoded);
    ASSERT_TRUE(runAsync(request));
    EXPECT_EQ(request->postFormat(), RQFormDataRequest::kMultipartFormData);
    auto r = last();
    ASSERT_TRUE(r.multipart);
    EXPECT_EQ(r.parts.find("k")->second.content, "v");
    EXPECT_EQ(r.parts.find("d")->second.content, "d");
}

TEST_F(FormDataRequestTest, SetReplacesEveryEntryUnderItsKeyAndKeepsTheOthersInOrder) {
    auto request = form();
    request->addPostValueForKey("1", "a");
    request->addPostValueForKey("x", "b");
    request->addPostValueForKey("2", "a");
    request->addPostValueForKey("y", "c");
    request->setPostValueForKey("3", "a");
    auto values = request->postData();
    ASSERT_TRUE(values);
    std::vector<std::string> seen;
    for (const auto& v : *values) seen.push_back(v.key + "=" + v.value);
    EXPECT_EQ(seen, (std::vector<std::string>{"b=x", "c=y", "a=3"}));

    request->addDataForKey(Data{1}, "f");
    request->addDataForKey(Data{2}, "g");
    request->addDataForKey(Data{3}, "f");
    request->setDataWithFileNameAndContentTypeForKey(Data{4}, "four.bin", std::nullopt, "f");
    auto files = request->fileData();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].key, "g");
    EXPECT_EQ((*files)[1].key, "f");
    EXPECT_EQ((*files)[1].fileName, "four.bin");
    EXPECT_EQ((*files)[1].contentType, "application/octet-stream");
}

TEST_F(FormDataRequestTest, FileEntriesTakeTheirNameAndTypeFromThePath) {
    auto request = form();
    const std::string unknown = writeFile("notes.zzqq", "n");
    const std::string text = writeFile("readme.txt", "t");
    request->addFileForKey(unknown, "u");
    // An explicit name and type take precedence over whatever the path would suggest.
    request->addFileWithFileNameAndContentTypeForKey(text, "given.name", "application/x-given", "t");
    // The same .txt path without explicit values gets text/plain from its extension.
    request->addFileForKey(text, "plain");
    auto files = request->fileData();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].fileName, "notes.zzqq");
    EXPECT_EQ((*files)[0].contentType, "application/octet-stream");
    EXPECT_EQ((*files)[1].fileName, "given.name");
    EXPECT_EQ((*files)[1].contentType, "application/x-given");
    EXPECT_EQ((*files)[2].contentType, "text/plain");
    EXPECT_FALSE(request->error());
}

TEST_F(FormDataRequestTest, MissingFileFailsWithCodeSixAndNothingIsSent) {
    struct Case {
        const char* name;
        bool removeAfterAdding;
    };
    // A path that is missing when added and a file deleted after adding must both fail at send
    // time, with the same error.
    for (const Case& c : {Case{"missing when added", false}, Case{"removed before sending", true}}) {
        SCOPED_TRACE(c.name);
        auto request = form();
        auto delegate = std::make_shared<RequestRecorder>();
        request->setDelegate(delegate);
        std::string path = (home() / "absent.mov").string();
        if (c.removeAfterAdding) path = writeFile("present.mov", "m");
        request->addPostValueForKey("v", "k");
        request->addFileForKey(path, "video");
        // Adding a missing path still stores the entry; the failure is reported only when the
        // request runs.
        ASSERT_EQ(request->fileData()->size(), 1u) << "the entry is kept";
        if (c.removeAfterAdding) {
            EXPECT_FALSE(request->error());
            std::filesystem::remove(path);
        }
        ASSERT_TRUE(runAsync(request));
        // The failure comes through the delegate, so the test pumps until the delegate has
        // recorded it.
        ASSERT_TRUE(pumpUntil([&] { return delegate->saw("delegate:failed"); }));
        ASSERT_TRUE(request->error());
        EXPECT_EQ(request->error()->domain(), RQError::kDomain);
        EXPECT_EQ(request->error()->code(), RQError::kInternalError);
        EXPECT_EQ(request->error()->localizedDescription(), "No file exists at " + path);
        EXPECT_EQ(delegate->count("delegate:failed"), 1u);
        // Zero hits shows the request failed before anything reached the server.
        EXPECT_EQ(hits(), 0u);
    }
}

TEST_F(FormDataRequestTest, DirectoryIsNotAFile) {
    auto request = form();
    // Unlike a missing file, a directory sets the error at once when it is added, before any send.
    request->addFileForKey(home().string(), "dir");
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code(), RQError::kInternalError);
}

TEST_F(FormDataRequestTest, EncodeURLEscapesEverythingButLettersDigitsAndThreeMarks) {
    auto request = form();
    // Letters, digits, '-', '_' and '.' pass through unchanged; '~' is escaped too, as %7E in the
    // next line.
    EXPECT_EQ(request->encodeURL("aZ09-_."), "aZ09-_.");
    EXPECT_EQ(request->encodeURL(":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`"),
              "%3A%2F%3F%23%5B%5D%40%21%24%20%26%27%28%29%2A%2B%2C%3B%3D%22%3C%3E%25%7B%7D%7C%5C%5E%7E%60");
    // The default encoding is UTF-8, so é becomes its two bytes, %C3%A9; under Latin-1 it is the
    // single byte %E9.
    EXPECT_EQ(request->encodeURL("é"), "%C3%A9");
    request->setStringEncoding(platform::Text::Encoding::ISOLatin1);
    EXPECT_EQ(request->encodeURL("é"), "%E9");
    // A character the chosen encoding cannot hold makes the whole result empty.
    EXPECT_EQ(request->encodeURL("€"), "") << "not representable in Latin-1";
}

TEST_F(FormDataRequestTest, CopyCarriesTheFormAndSendsTheSameFields) {
    auto request = form();
    request->addPostValueForKey("v", "k");
    request->addDataForKey(Data{'d'}, "d");
    request->setTimeOutSeconds(120);
    // copy() returns the base request type, so the cast checks that the copy is still a form
    // request.
    auto copied = std::dynamic_pointer_cast<RQFormDataRequest>(request->copy());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->timeOutSeconds(), 120.0);
    // Setting 120 seconds on one request must leave the shared default at 10.
    EXPECT_EQ(RQHTTPRequest::defaultTimeOutSeconds(), 10.0) << "one request's time-out is not the engine's";
    ASSERT_TRUE(runAsync(copied));
    auto r = last();
    ASSERT_TRUE(r.multipart);
    EXPECT_EQ(r.parts.find("k")->second.content, "v");
    EXPECT_EQ(r.parts.find("d")->second.content, "d");
    // Sending the copy built only the copy's body; the original has built none.
    EXPECT_FALSE(request->haveBuiltPostBody()) << "the original is untouched";

    // A HEAD companion is a form request too, and sends no form.
    auto head = request->HEADRequest();
    EXPECT_TRUE(std::dynamic_pointer_cast<RQFormDataRequest>(head));
}

TEST_F(FormDataRequestTest, CopyMadeBeforeOrAfterSendingSendsTheSameBody) {
    // Compares two received requests field by field; multimaps order parts by name, so walking
    // both in step pairs matching parts.
    auto sameAs = [](const Received& a, const Received& b) {
        EXPECT_EQ(a.method, b.method);
        EXPECT_EQ(a.contentType, b.contentType);
        EXPECT_EQ(a.body, b.body);
        EXPECT_EQ(a.params, b.params);
        ASSERT_EQ(a.parts.size(), b.parts.size());
        for (auto i = a.parts.begin(), j = b.parts.begin(); i != a.parts.end(); ++i, ++j) {
            EXPECT_EQ(i->first, j->first);
            EXPECT_EQ(i->second.filename, j->second.filename);
            EXPECT_EQ(i->second.content_type, j->second.content_type);
            EXPECT_EQ(i->second.content, j->second.content);
        }
    };
    // 70000 bytes, so the copies must send a non-trivial file body just as the original did.
    const std::string photo = writeFile("photo.jpg", std::string(70000, 'p'));
    struct Case {
        const char* name;
        bool withFiles;
    };
    for (const Case c : {Case{"values and files", true}, Case{"values only", false}}) {
        SCOPED_TRACE(c.name);
        auto request = form();
        request->addPostValueForKey("first value", "a");
        request->addPostValueForKey("second value", "b");
        if (c.withFiles) {
            request->addFileForKey(photo, "photo");
            request->addDataWithFileNameAndContentTypeForKey(bytes("in memory"), "note.txt", "text/plain", "note");
        }
        // One copy is made before the original is sent and one after, so a copy must not depend on
        // whether a body was already built.
        auto before = request->copy();
        ASSERT_TRUE(runAsync(request));
        ASSERT_FALSE(request->error());
        const Received original = last();
        ASSERT_EQ(original.multipart, c.withFiles);
        if (c.withFiles) {
            ASSERT_EQ(original.parts.size(), 4u);
        }
        auto after = request->copy();
        for (const auto& copy : {after, before}) {
            const std::size_t seen = hits();
            copy->setTimeOutSeconds(3);
            ASSERT_TRUE(runAsync(copy));
            // gtest builds this message only when the assertion fails, which is when error() is
            // set.
            ASSERT_FALSE(copy->error()) << copy->error()->localizedDescription();
            EXPECT_EQ(copy->responseStatusCode(), 200);
            // Each copy must reach the server exactly once.
            ASSERT_EQ(hits(), seen + 1);
            sameAs(last(), original);
            // Each copy, like the original, removes its temporary body file after sending.
            EXPECT_FALSE(platform::FileManager::fileExists(copy->postBodyFilePath()));
        }
    }
}

TEST_F(FormDataRequestTest, UploadReportsProgressUpToTheBodyLength) {
    auto request = form();
    auto progress = std::make_shared<RequestRecorder>("upload");
    request->setUploadProgressDelegate(progress);
    // 600000 bytes, so the upload is large enough for progress to be reported before it ends.
    request->addFileForKey(writeFile("big.bin", std::string(600000, 'z')), "file");
    ASSERT_TRUE(runAsync(request));
    ASSERT_FALSE(request->error());
    ASSERT_TRUE(
        pumpUntil([&] { return !progress->progressValues.empty() && progress->progressValues.back() == 1.0f; }));
    EXPECT_EQ(last().parts.find("file")->second.content.size(), 600000u);
    EXPECT_GT(progress->bytesSent, 0);
}

}  // namespace
}  // namespace clipora::test

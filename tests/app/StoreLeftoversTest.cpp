/*
 * Checks, for each persistent store of the app, that reopening it as a new process would removes
 * the temporaries an interrupted write left beside its file, while its content still reads back.
 * stores() describes each store by two callbacks: write puts known content on disk and answers the
 * file, and reopen opens the store again and answers whether that content came back. The single
 * test writes fake leftovers, look-alike files and a locked temporary beside that file, calls
 * reopen, and checks which of them survive. TearDown resets the process-wide singletons these
 * stores use, so their state does not carry into later tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "analytics/TallyFileCache.h"
#include "analytics/TallySession.h"
#include "app/DownloadList.h"
#include "app/Utility.h"
#include "app/VideoSite.h"
#include "app/settings/STSettingsStoreFile.h"
#include "net/engine/BKNetworkEngine.h"
#include "net/request/RQDownloadCache.h"
#include "platform/cfnetwork/HTTPCookie.h"
#include "platform/cfnetwork/HTTPCookieStorage.h"
#include "platform/cfnetwork/URLCredentialStorage.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Keychain.h"
#include "platform/uikit/Pasteboard.h"
#include "share/Core/SX.h"
#include "social/graph/Video.h"
#include "tests/app/AppTest.h"

namespace clipora {
namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::FileManager;
using platform::Value;

// Raw bytes of a string, used both to write file bodies and to compare what is read back.
Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// One store: where its file is, how the system writes it, and how the next
// launch opens it and reads it back.
struct Store {
    // Label passed to SCOPED_TRACE, so a failing expectation names its store.
    const char* name;
    // Writes the store's content; answers its file (leftovers are named
    // after it).
    std::function<fs::path()> write;
    // Opens the store as a new process would and answers whether its
    // content read back.
    std::function<bool()> reopen;
    // Every file in the folder is the store's own, so the leftovers of its
    // entries go as well as those of the file.
    bool ownsFolder = false;
};

class StoreLeftoversTest : public test::AppTest {
protected:
    // Each reset drops the in-memory state of one store singleton written during the test, before
    // the base teardown runs.
    void TearDown() override {
        platform::UserDefaults::resetStandardUserDefaults();
        platform::Pasteboard::reset();
        TallySession::resetClassState();
        TallyFileCache::reset();
        SX::reset();
        AppTest::TearDown();
    }
};

// Each entry writes through the store's own API and reopens it the way the next launch would, by
// resetting a singleton or building a new object on the same path, so the read goes through the
// file.
std::vector<Store> stores() {
    using platform::UserDefaults;
    return {
        {"user defaults",
         [] {
             UserDefaults::standardUserDefaults()->setObject("the-token", "FBAccessTokenKey");
             return fs::path(UserDefaults::standardUserDefaults()->filePath());
         },
         [] {
             // Resetting drops the in-memory defaults, so the token has to come back from the file
             // at filePath().
             UserDefaults::resetStandardUserDefaults();
             return UserDefaults::standardUserDefaults()->stringForKey("FBAccessTokenKey") == "the-token";
         }},
        {"keychain",
         [] {
             platform::Keychain::setPasswordForServiceAccount("secret", "SX_AUTH_Sharer", "user");
             return fs::path(platform::Keychain::storePath());
         },
         [] { return platform::Keychain::passwordForServiceAccount("SX_AUTH_Sharer", "user") == "secret"; }},
        {"cookie storage",
         [] {
             // The same path is built again in reopen; the two must match for the new storage
             // object to find the cookie.
             const fs::path file = fs::path(FileManager::libraryDirectory()) / "Cookies" / "Cookies.plist";
             platform::HTTPCookieStorage storage(file);
             storage.setCookie(platform::HTTPCookie::cookieWithProperties({{"Name", Value("session")},
                                                                           {"Value", Value("v")},
                                                                           {"Domain", Value("example.com")},
                                                                           {"Path", Value("/")},
                                                                           {"Max-Age", Value("86400")}}));
             return file;
         },
         [] {
             platform::HTTPCookieStorage storage(fs::path(FileManager::libraryDirectory()) / "Cookies" /
                                                 "Cookies.plist");
             return storage.cookies().size() == 1;
         }},
        {"credential storage",
         [] {
             const fs::path file = fs::path(FileManager::libraryDirectory()) / "Credentials" / "Credentials.plist";
             platform::URLCredentialStorage storage(file);
             storage.setCredentialForProtectionSpace(
                 platform::URLCredential::credentialWithUserPasswordPersistence(
                     "user", "password", platform::URLCredential::Persistence::Permanent),
                 platform::URLProtectionSpace("example.com", 443, "https", "realm"));
             return file;
         },
         [] {
             platform::URLCredentialStorage storage(fs::path(FileManager::libraryDirectory()) / "Credentials" /
                                                    "Credentials.plist");
             return storage
                        .credentialsForProtectionSpace(
                            platform::URLProtectionSpace("example.com", 443, "https", "realm"))
                        .count("user") == 1;
         }},
        {"pasteboard",
         [] {
             // The board is made persistent so its content is written to board.plist, the file
             // this callback answers.
             auto board = platform::Pasteboard::pasteboardWithNameCreate("board", true);
             board->setPersistent(true);
             board->setDataForPasteboardType(bytesOf("copied"), "public.text");
             return fs::path(FileManager::libraryDirectory()) / "Pasteboards" / "board.plist";
         },
         [] {
             platform::Pasteboard::reset();
             // Opened after the reset with the flag false; the board && test makes a null board
             // count as a failed read.
             auto board = platform::Pasteboard::pasteboardWithNameCreate("board", false);
             return board && board->dataForPasteboardType("public.text") == bytesOf("copied");
         }},
        {"site store",
         [] {
             auto site = VideoSite::defaultSite();
             site->setName("Mine");
             // The saved list holds one site renamed Mine, so reopen checks both the count and the
             // name.
             VideoSite::saveSiteList({site}, VideoSite::siteListPath());
             return fs::path(VideoSite::siteListPath());
         },
         [] {
             auto sites = VideoSite::restoreSiteList(VideoSite::siteListPath());
             return sites.size() == 1 && sites.front()->name() == "Mine";
         }},
        {"download list",
         [] {
             const std::string path = FileManager::documentsDirectory() + "/" + DownloadList::kArchiveKey;
             // Archives a one-element array under kArchiveKey into a Documents file named after
             // that key.
             Utility::saveFileToDiskKeyPath(Value(Value::Array{Value("row")}), DownloadList::kArchiveKey, path);
             return fs::path(path);
         },
         [] {
             // Nothing reads the list back; it must still be there, whole.
             DownloadList::create(nullptr);
             // The archive is read straight from disk with the key used to write it; exactly one
             // array element means it survived whole.
             const std::string path = FileManager::documentsDirectory() + "/" + DownloadList::kArchiveKey;
             auto root = Utility::loadFileFromDiskPath(DownloadList::kArchiveKey, path);
             return root && root->array() && root->array()->size() == 1;
         }},
        {"video list",
         [] {
             auto video = std::make_shared<Video>();
             video->setTitle("A video");
             const fs::path path = fs::path(FileManager::documentsDirectory()) / "Videos";
             Video::saveVideoList({video}, path);
             return path;
         },
         [] {
             auto videos = Video::loadVideoList(fs::path(FileManager::documentsDirectory()) / "Videos");
             return videos.size() == 1 && videos.front()->title() == "A video";
         }},
        {"settings file store",
         [] {
             const std::string path = FileManager::documentsDirectory() + "/Settings.plist";
             // synchronize runs before the path is answered, because the test requires the file to
             // exist right after write.
             STSettingsStoreFile store(path);
             store.setObjectForKey(Value("on"), "switch");
             store.synchronize();
             return fs::path(path);
         },
         [] {
             STSettingsStoreFile store(FileManager::documentsDirectory() + "/Settings.plist");
             return store.objectForKey("switch") == Value("on");
         }},
        {"offline queue",
         [] {
             // The queue owns its folder (the true flag below), so a leftover named after another
             // entry there must go as well.
             SX::saveOfflineQueueList({Value::makeDictionary({{"uid", Value("waiting")}})});
             return fs::path(SX::offlineQueueListPath());
         },
         [] {
             auto list = SX::getOfflineQueueList();
             return list && list->size() == 1;
         },
         true},
        {"analytics session archives",
         [] {
             TallySession::createActiveTallySession("KEY");
             TallySession::setSavedSessions({Value(bytesOf("an earlier session"))});
             const fs::path path = TallySession::sessionsFilePath();
             // Clearing the class state after saving makes reopen build the session list from
             // disk, not from memory.
             TallySession::resetClassState();
             return path;
         },
         [] {
             TallySession::createActiveTallySession("KEY");
             auto saved = TallySession::savedSessions();
             return !saved.empty() && saved.front() == Value(bytesOf("an earlier session"));
         }},
        {"analytics file cache",
         [] {
             auto path =
                 TallyFileCache::createInstanceWithApiKeyAgentVersion("KEY", "1.0")->savePrefix(Value("kept"), "entry");
             // The cache is reset after the write so get reads back through the file; an absent
             // path from savePrefix becomes an empty path.
             TallyFileCache::reset();
             return fs::path(path.value_or(""));
         },
         [] {
             return TallyFileCache::createInstanceWithApiKeyAgentVersion("KEY", "1.0")->get("entry") == Value("kept");
         },
         true},
        {"network engine cache",
         [] {
             // An entry in the engine's cache folder, written by the test itself; reopen checks
             // that useCache leaves its body byte for byte.
             const fs::path entry = BKNetworkEngine::cacheDirectoryName() / "0123456789abcdef0123456789abcdef";
             FileManager::createDirectory(entry.parent_path(), true);
             FileManager::writeData(entry, bytesOf("a cached body"));
             return entry;
         },
         [] {
             // useCache is the call that opens the cache folder and so must clear its leftovers.
             BKNetworkEngine::initWithHostNameCustomHeaderFields(std::nullopt)->useCache();
             return FileManager::contentsOfFile(BKNetworkEngine::cacheDirectoryName() /
                                                "0123456789abcdef0123456789abcdef") == bytesOf("a cached body");
         },
         true},
        {"network engine cache list",
         [] {
             // The cache list sits in Caches beside the cache folder, named after it with a .plist
             // suffix, so its leftovers land in Caches itself.
             const fs::path list = fs::path(FileManager::cachesDirectory()) /
                                   (std::string(BKNetworkEngine::kCacheDirectoryName) + ".plist");
             platform::PropertyList::writeToFile(Value::makeDictionary({{"key", Value(1.0)}}), list);
             return list;
         },
         [] {
             BKNetworkEngine::initWithHostNameCustomHeaderFields(std::nullopt)->useCache();
             auto list =
                 platform::PropertyList::fromFile(fs::path(FileManager::cachesDirectory()) /
                                                  (std::string(BKNetworkEngine::kCacheDirectoryName) + ".plist"));
             return list && list->dictionary() && list->dictionary()->size() == 1;
         }},
        {"response cache",
         [] {
             // A headers file inside the permanent store under RQHTTPRequestCache; setStoragePath
             // in reopen is what opens that folder.
             const fs::path entry = fs::path(FileManager::cachesDirectory()) / "RQHTTPRequestCache" /
                                    RQDownloadCache::kPermanentStoreName / "0123abcd.cachedheaders";
             FileManager::createDirectory(entry.parent_path(), true);
             platform::PropertyList::writeToFile(Value::makeDictionary({{"X-Test", Value("1")}}), entry);
             return entry;
         },
         [] {
             const fs::path folder = fs::path(FileManager::cachesDirectory()) / "RQHTTPRequestCache";
             std::make_shared<RQDownloadCache>()->setStoragePath(folder.string());
             return FileManager::fileExists(folder / RQDownloadCache::kPermanentStoreName / "0123abcd.cachedheaders");
         },
         true},
    };
}

// What an interrupted write leaves beside a store is gone once the store is
// opened again; the store reads its content; files of other naming, and a
// temporary a writer still holds, stay.
TEST_F(StoreLeftoversTest, EachStoreRemovesItsOwnLeftoversWhenOpened) {
    // Every store runs in turn within one test; the cleanup at the end of each pass keeps one
    // store's look-alike files out of the next store's folder.
    for (const Store& store : stores()) {
        SCOPED_TRACE(store.name);
        const fs::path file = store.write();
        ASSERT_TRUE(FileManager::fileExists(file));
        const fs::path folder = file.parent_path();
        // base is the store file's name; for Cookies.plist the leftovers are
        // .Cookies.plist.0123456789abcdef and .Cookies.plist.fedcba9876543210: a dot, the file
        // name, a dot and sixteen lowercase hex digits.
        const std::string base = file.filename().string();
        std::vector<fs::path> leftovers = {folder / ("." + base + ".0123456789abcdef"),
                                           folder / ("." + base + ".fedcba9876543210")};
        // Only for stores that own their folder: a leftover named after some other entry must be
        // removed too.
        if (store.ownsFolder) leftovers.push_back(folder / ".an-entry.00000000deadbeef");
        // Each differs from the leftover pattern in one way, an extra suffix, fifteen digits
        // instead of sixteen, or uppercase hex, so none may be removed.
        const std::vector<fs::path> unrelated = {folder / ("." + base + ".0123456789abcdef.kept"),
                                                 folder / ("." + base + ".0123456789abcde"),
                                                 folder / ("." + base + ".0123456789ABCDEF")};
        for (const auto& path : leftovers) ASSERT_TRUE(FileManager::writeData(path, bytesOf("half a write")));
        for (const auto& path : unrelated) ASSERT_TRUE(FileManager::writeData(path, bytesOf("someone's file")));
        // A write under way elsewhere holds its temporary locked.
        const fs::path held = folder / ("." + base + ".00000000000000ff");
        ASSERT_TRUE(FileManager::writeData(held, bytesOf("being written")));
        // An exclusive flock on the held temporary, as a write in progress would take; its name
        // fits the leftover pattern, so the lock is what must keep reopen from removing it.
        const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);

        EXPECT_TRUE(store.reopen());
        for (const auto& path : leftovers) EXPECT_FALSE(FileManager::fileExists(path)) << path.filename();
        for (const auto& path : unrelated) EXPECT_TRUE(FileManager::fileExists(path)) << path.filename();
        // The held file must survive while the lock is still taken; the descriptor is closed only
        // after this check.
        EXPECT_TRUE(FileManager::fileExists(held));
        ::close(fd);
        // The leftovers are already gone; the look-alikes and the held file are removed so the
        // next store, which may share this folder, starts without them.
        for (const auto& path : unrelated) FileManager::removeItem(path);
        FileManager::removeItem(held);
    }
}

}  // namespace
}  // namespace clipora

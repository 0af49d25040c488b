#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/DownloadFailure.h"
#include "app/DownloadList.h"
#include "app/OptionListViewController.h"
#include "app/Utility.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UnreadableFile.h"
#include "platform/media/PhotoAlbum.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScreenReader.h"
#include "tests/app/StandinAppTest.h"

using namespace clipora;
using namespace clipora::platform;

namespace {

class RootMenuTest : public test::StandinAppTest {
protected:
    std::shared_ptr<Video> video(const std::string& id, const std::string& title) {
        auto v = std::make_shared<Video>();
        v->setVideoID(id);
        v->setTitle(title);
        v->setSrc(server->baseURL(standin::StandinHost::Graph) + "files/videos/" + id + ".mp4");
        v->setSrcHD(server->baseURL(standin::StandinHost::Graph) + "files/videos/" + id + "_hd.mp4");
        return v;
    }
    // The files in Caches that belong to the video with this id.
    static std::vector<std::string> filesOfVideo(const std::string& id) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(FileManager::cachesDirectory()))
            if (entry.path().filename().string().find(id + ".mp4") != std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    }
    static standin::StandinKnob slowBodyKnob() {
        standin::StandinKnob knob;
        knob.bodyDelay = std::chrono::seconds(30);  // the head at once, the body never (the stop ends it)
        return knob;
    }
    // The rows a list read back from the archive holds, one line a row:
    // video id, title, status, file.
    static std::string rowLines(const std::vector<std::shared_ptr<DownloadList::Row>>& rows, bool asRestored) {
        std::string text;
        for (const auto& row : rows) {
            // A download cut off by the end of its process comes back failed.
            const std::string status = asRestored && row->status == DownloadList::kStatusDownloading
                                           ? DownloadList::kStatusFailed
                                           : row->status;
            text += row->video->videoID().value_or("?") + " | " + row->video->title().value_or("?") + " | " + status +
                    " | " + row->path + "\n";
        }
        return text;
    }
    // The same, as a new process reads the archive at its launch. The child
    // only reads the file; it has 20 s to answer.
    static std::string rowsReadByANewProcess() {
        int out[2];
        if (::pipe(out) != 0) return "(no pipe)";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            auto list = DownloadList::create(nullptr);
            list->restore();
            const std::string text = rowLines(list->rows(), false);
            [[maybe_unused]] const ssize_t n = ::write(out[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{out[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        ::kill(child, SIGKILL);  // nothing when it ended
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status)) text += "(the reader did not end)";
        return text;
    }
    std::vector<std::string> rowTexts() {
        std::vector<std::string> texts;
        for (const auto& row : ScreenReader::read().rows()) texts.push_back(row.text + " | " + row.detail);
        return texts;
    }
};

TEST_F(RootMenuTest, SignedOutTapStartsTheLoginInsteadOfOpeningAList) {
    launch();
    auto shot = ScreenReader::read();
    EXPECT_EQ(shot.title, "Movara");
    ASSERT_EQ(shot.rows().size(), 5u);
    EXPECT_EQ(shot.rows()[2].text, "My Friends Videos");
    EXPECT_EQ(shot.sections[1].header,
              std::optional<std::string>("Download - Videos will be save to Photo Album when done."));
    ASSERT_TRUE(shot.table->tapRowAtIndexPath(shot.rows()[2].indexPath));
    EXPECT_EQ(delegate->navController()->viewControllers().size(), 1u);
    auto opened = Application::sharedApplication()->openedURLs();
    ASSERT_FALSE(opened.empty());
    EXPECT_NE(opened.back().absoluteString().find("/dialog/oauth"), std::string::npos);
}

TEST_F(RootMenuTest, ADownloadLandsInTheAlbumAndLeavesCaches) {
    storeSignIn();
    launch();
    auto v = video("400021", "Friends at the lake");
    ASSERT_TRUE(menu()->downloadVideo(v));
    const std::string path = menu()->downloadList().front()->path;
    EXPECT_EQ(path, FileManager::cachesDirectory() + "/400021.mp4");
    EXPECT_FALSE(menu()->downloadVideo(v));  // one download per video at a time
    EXPECT_EQ(menu()->downloadList().size(), 1u);
    EXPECT_EQ(ScreenReader::read().sections[1].header, std::optional<std::string>("Downloading..."));

    ASSERT_TRUE(pumpUntil([&] { return menu()->downloadList().empty(); }, 10));
    EXPECT_EQ(PhotoAlbum::savedFiles().size(), 1u);
    EXPECT_FALSE(FileManager::fileExists(path));
    EXPECT_EQ(ScreenReader::read().rows().size(), 5u);
}

TEST_F(RootMenuTest, NetworkIdsNeverNameFilesOutsideCaches) {
    for (const std::string id : {"../../Documents/x", "", "a/b", "400021"}) {
        Video v;
        v.setVideoID(id);
        const std::string path = OptionListViewController::downloadPathForVideo(v);
        EXPECT_EQ(path.rfind(FileManager::cachesDirectory() + "/", 0), 0u) << id;
        EXPECT_EQ(path.find('/', FileManager::cachesDirectory().size() + 1), std::string::npos) << id;
        EXPECT_NE(path, FileManager::cachesDirectory() + "/.mp4") << id;
    }
}

// A tap on a failed row starts it again from the source "Download Video"
// chose: HD while "downloadHD" is on.
TEST_F(RootMenuTest, AFailureShowsAtOnceAndATapRestartsTheSameSource) {
    storeSignIn();
    launch();
    UserDefaults::standardUserDefaults()->setBool(true, CinevueAppDelegate::kDownloadHDKey);
    server->setKnob("/files/*", statusKnob(500, 1));
    ASSERT_TRUE(menu()->downloadVideo(video("400022", "Birthday")));
    ASSERT_TRUE(
        pumpUntil([&] { return menu()->downloadList().front()->status == OptionListViewController::kStatusFailed; }));
    EXPECT_EQ(server->requestsTo("/files/videos/400022_hd.mp4").size(), 1u);  // HD first
    EXPECT_EQ(rowTexts().back(), "Birthday | Failed to download! Try again?");
    // Nothing downloads: neither the header nor the note under the list says so.
    EXPECT_EQ(ScreenReader::read().sections[1].header,
              std::optional<std::string>("Download - Videos will be save to Photo Album when done."));
    EXPECT_EQ(ScreenReader::read().sections[1].footer.value_or(""), "");

    ASSERT_TRUE(ScreenReader::read().table->tapRowAtIndexPath(IndexPath{1, 0}));
    EXPECT_EQ(menu()->downloadList().front()->status, OptionListViewController::kStatusDownloading);
    EXPECT_EQ(ScreenReader::read().sections[1].header, std::optional<std::string>("Downloading..."));
    EXPECT_EQ(ScreenReader::read().sections[1].footer,
              std::optional<std::string>("Note: Videos will still be downloading even if you exit Movara."));
    ASSERT_TRUE(pumpUntil([&] { return menu()->downloadList().empty(); }, 10));
    EXPECT_EQ(server->requestsTo("/files/videos/400022_hd.mp4").size(), 2u);  // the restart: HD again
    EXPECT_TRUE(server->requestsTo("/files/videos/400022.mp4").empty());
}

// Why a download of the list failed is told in a sentence (the title and
// the reason, as the browser's downloads are told); the error's whole dump
// goes to the log only.
TEST_F(RootMenuTest, AFailedDownloadIsToldInASentenceAndItsDumpIsLogged) {
    storeSignIn();
    launch();
    standin::StandinKnob dropped;
    dropped.drop = true;
    const struct {
        std::string id, title;
        standin::StandinKnob knob;
        std::string told;
    } cases[] = {
        {"400022", "Birthday", dropped, "The network connection was lost."},
        {"400021", "Trailer", statusKnob(503, 1), "The server answered with HTTP status 503 (service unavailable)."},
    };
    for (const auto& testCase : cases) {
        // Named copies: a lambda below captures them, which clang does not
        // allow of structured bindings.
        const std::string id = testCase.id, title = testCase.title, told = testCase.told;
        const standin::StandinKnob& knob = testCase.knob;
        std::vector<std::string> reasons, titles, logged;
        NotificationCenter::defaultCenter().addObserver(
            DownloadFailure::kNotificationName,
            [&](const Notification& note) {
                if (auto reason = note.userInfo.find(DownloadFailure::kReasonKey))
                    if (auto text = reason->string()) reasons.push_back(*text);
                if (auto named = note.userInfo.find(DownloadFailure::kTitleKey))
                    if (auto text = named->string()) titles.push_back(*text);
            },
            this);
        auto previous = Log::setSink([&logged](const std::string& line) { logged.push_back(line); });
        server->setKnob("/files/videos/" + id + ".mp4", knob);
        ASSERT_TRUE(menu()->downloadVideo(video(id, title)));
        const bool failed = pumpUntil([&] {
            for (const auto& row : menu()->downloadList())
                if (row->video->videoID() == id) return row->status == OptionListViewController::kStatusFailed;
            return false;
        });
        Log::setSink(previous);
        NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
        ASSERT_TRUE(failed) << told;
        EXPECT_EQ(reasons, std::vector<std::string>{told});
        EXPECT_EQ(titles, std::vector<std::string>{title});
        // No dump on the screen; the log keeps it whole.
        for (const auto& reason : reasons) EXPECT_EQ(reason.find("Error Domain="), std::string::npos) << reason;
        bool dumped = false;
        for (const auto& line : logged)
            dumped = dumped || line.starts_with("Download failed: " + title + ": Error Domain=NSURLErrorDomain");
        EXPECT_TRUE(dumped) << told;
    }
}

// A whole video the album refused stays, its row says why, and trying again
// hands the same file to the album without downloading it again.
TEST_F(RootMenuTest, AVideoTheAlbumRefusedIsHandedToItAgain) {
    storeSignIn();
    launch();
    PhotoAlbum::injectFailure(Error::withDescription(std::string(PhotoAlbum::kErrorDomain),
                                                     PhotoAlbum::kErrorWriteFailed, "The album is full."));
    ASSERT_TRUE(menu()->downloadVideo(video("400021", "Friends at the lake")));
    auto row = menu()->downloadList().front();
    ASSERT_TRUE(pumpUntil([&] { return row->status == OptionListViewController::kStatusFailed; }, 10));
    EXPECT_EQ(row->failureReason, "the photo album did not take it: The album is full.");
    EXPECT_TRUE(FileManager::fileExists(row->path));
    EXPECT_TRUE(PhotoAlbum::savedFiles().empty());

    ASSERT_TRUE(ScreenReader::read().table->tapRowAtIndexPath(IndexPath{1, 0}));
    EXPECT_EQ(row->status, OptionListViewController::kStatusDownloading);
    EXPECT_TRUE(row->failureReason.empty());
    ASSERT_TRUE(pumpUntil([&] { return menu()->downloadList().empty(); }, 10));
    EXPECT_EQ(PhotoAlbum::savedFiles().size(), 1u);
    EXPECT_EQ(server->requestsTo("/files/videos/400021.mp4").size(), 1u);
    EXPECT_FALSE(FileManager::fileExists(row->path));
}

TEST_F(RootMenuTest, TheDownloadListIsArchivedAtTermination) {
    storeSignIn();
    launch();
    server->setKnob("/files/*", holdKnob());
    ASSERT_TRUE(menu()->downloadVideo(video("400023", "Road trip")));
    ASSERT_TRUE(menu()->downloadVideo(video("400024", "Concert")));
    // A tap cancels the second.
    ASSERT_TRUE(ScreenReader::read().table->tapRowAtIndexPath(IndexPath{1, 1}));
    Application::sharedApplication()->terminate();
    server->releaseHeld();

    auto archived = Utility::loadFileFromDiskPath(OptionListViewController::kDownloadListKey,
                                                  FileManager::documentsDirectory() + "/DownloadList");
    ASSERT_TRUE(archived && archived->array());
    ASSERT_EQ(archived->array()->size(), 2u);
    const auto& first = *archived->array()->at(0).dictionary();
    EXPECT_EQ(*first.at("status").string(), "Downloading...");
    EXPECT_EQ(*first.at("path").string(), FileManager::cachesDirectory() + "/400023.mp4");
    EXPECT_FALSE(first.contains("operation"));
    auto saved = first.at("video").objectAs<Video>();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title(), std::optional<std::string>("Road trip"));
    EXPECT_EQ(*archived->array()->at(1).dictionary()->at("status").string(), "Cancelled...");
}

TEST_F(RootMenuTest, CancelledDeletedAndFailedDownloadsLeaveNoFileBehind) {
    storeSignIn();
    launch();
    server->setKnob("/files/videos/400031.mp4", slowBodyKnob());
    server->setKnob("/files/videos/400041.mp4", slowBodyKnob());
    standin::StandinKnob cut;
    cut.truncateAfter = 1000;
    server->setKnob("/files/videos/400101.mp4", cut);
    ASSERT_TRUE(menu()->downloadVideo(video("400031", "Garden")));
    ASSERT_TRUE(menu()->downloadVideo(video("400041", "Party")));
    ASSERT_TRUE(menu()->downloadVideo(video("400101", "Trailer")));
    // The two slow ones have their (empty) files open.
    ASSERT_TRUE(pumpUntil([&] { return !filesOfVideo("400031").empty() && !filesOfVideo("400041").empty(); }, 10));

    ASSERT_TRUE(ScreenReader::read().table->tapRowAtIndexPath(IndexPath{1, 0}));  // cancel
    EXPECT_EQ(menu()->downloadList().front()->status, OptionListViewController::kStatusCancelled);
    auto table = menu()->tableView();
    table->dataSource()->tableViewCommitEditingStyleForRowAtIndexPath(table, TableViewCell::EditingStyleDelete,
                                                                      IndexPath{1, 1});  // delete
    ASSERT_TRUE(pumpUntil(
        [&] { return menu()->downloadList().back()->status == OptionListViewController::kStatusFailed; }, 10));
    ASSERT_EQ(menu()->downloadList().size(), 2u);

    for (const std::string id : {"400031", "400041", "400101"}) {
        EXPECT_TRUE(pumpUntil([&] { return filesOfVideo(id).empty(); })) << id << ": " << filesOfVideo(id).front();
    }
    EXPECT_EQ(rowTexts().back(), "Trailer | Failed to download! Try again?");
    // A cancelled and a failed row: nothing is said to be downloading.
    EXPECT_EQ(ScreenReader::read().sections[1].header,
              std::optional<std::string>("Download - Videos will be save to Photo Album when done."));
    EXPECT_EQ(ScreenReader::read().sections[1].footer.value_or(""), "");
}

TEST_F(RootMenuTest, ALaunchRemovesTheDownloadFilesOfAKilledRunAndNothingElse) {
    const std::string caches = FileManager::cachesDirectory();
    const std::string uuid = UUID::newUUIDString();
    const std::vector<std::string> leftByAKilledRun = {
        "400031.mp4",
        "."
        "400031.mp4." +
            uuid + ".download",
        "0123456789abcdef0123456789abcdef01234567.mp4",
        ".400041.mp4." + std::string("01234567-89ab-cdef-0123-456789ABCDEF") + ".download"};
    const std::vector<std::string> others = {"notes.txt",
                                             "400031.mp4.txt",
                                             ".400031.mp4.download",
                                             "a b.mp4",
                                             ".mp4",
                                             "x.mp4." + uuid + ".download",
                                             ".x.mp4." + uuid + ".partial",
                                             "BKNetworkCache/400031.mp4"};
    for (const auto& name : leftByAKilledRun) FileManager::writeData(caches + "/" + name, Data(10, 'v'));
    for (const auto& name : others) {
        std::filesystem::create_directories(std::filesystem::path(caches + "/" + name).parent_path());
        FileManager::writeData(caches + "/" + name, Data(10, 'k'));
    }
    std::filesystem::create_directories(caches + "/folder.mp4");

    launch();
    for (const auto& name : leftByAKilledRun) EXPECT_FALSE(FileManager::fileExists(caches + "/" + name)) << name;
    for (const auto& name : others) EXPECT_TRUE(FileManager::fileExists(caches + "/" + name)) << name;
    EXPECT_TRUE(FileManager::fileExists(caches + "/folder.mp4"));
}

// The list is written at every change (no termination needed) and read back
// at launch: a row that was downloading comes back failed, a cancelled one
// cancelled; the partial files of a row are no leftovers, and go only when
// the row goes.
TEST_F(RootMenuTest, TheDownloadListIsKeptAtEveryChangeAndReadBackAtLaunch) {
    storeSignIn();
    launch();
    server->setKnob("/files/*", holdKnob());
    ASSERT_TRUE(menu()->downloadVideo(video("400023", "Road trip")));
    ASSERT_TRUE(menu()->downloadVideo(video("400024", "Concert")));
    ASSERT_TRUE(ScreenReader::read().table->tapRowAtIndexPath(IndexPath{1, 1}));  // cancel the second

    // What a process killed now leaves: the list as written, a partial file.
    const std::string caches = FileManager::cachesDirectory();
    const std::string partial = caches + "/.400023.mp4." + UUID::newUUIDString() + ".download";
    ASSERT_TRUE(FileManager::writeData(partial, Data(10, 'v')));
    auto next = DownloadList::create(nullptr);
    next->restore();
    next->removeUnownedFiles();
    server->releaseHeld();
    ASSERT_EQ(next->rows().size(), 2u);
    EXPECT_EQ(next->rows()[0]->video->title(), std::optional<std::string>("Road trip"));
    EXPECT_EQ(next->rows()[0]->status, DownloadList::kStatusFailed);
    EXPECT_EQ(next->rows()[0]->path, caches + "/400023.mp4");
    EXPECT_EQ(next->rows()[1]->status, DownloadList::kStatusCancelled);
    EXPECT_TRUE(FileManager::fileExists(partial));
    next->deleteRow(0);
    EXPECT_FALSE(FileManager::fileExists(partial));
    ASSERT_EQ(next->rows().size(), 1u);
    // The deletion was written too.
    auto after = DownloadList::create(nullptr);
    after->restore();
    ASSERT_EQ(after->rows().size(), 1u);
    EXPECT_EQ(after->rows()[0]->video->title(), std::optional<std::string>("Concert"));
}

// A launch shows the rows the last run kept, and one tap tries a failed row
// again into the album.
TEST_F(RootMenuTest, ARowTheLastRunKeptIsShownAndTriedAgain) {
    {
        auto earlier = DownloadList::create(nullptr);
        ASSERT_EQ(earlier->downloadVideo(video("400022", "Birthday")), DownloadList::DownloadStart::Started);
    }
    storeSignIn();
    launch();
    ASSERT_EQ(rowTexts().back(), "Birthday | Failed to download! Try again?");
    ASSERT_TRUE(ScreenReader::read().table->tapRowAtIndexPath(IndexPath{1, 0}));
    ASSERT_TRUE(pumpUntil([&] { return menu()->downloadList().empty(); }, 10));
    EXPECT_EQ(server->requestsTo("/files/videos/400022.mp4").size(), 1u);
}

// The root menu says downloads go on after the user leaves: one the last
// run's end cut off (its partial file left) goes on by itself at the next
// launch, no tap needed, and ends in the album; a row the user cancelled and
// one that had failed stay as they were.
TEST_F(RootMenuTest, ADownloadTheLastRunLeftGoesOnByItselfAtLaunch) {
    Value::Array archived;
    for (const auto& [id, title, status] : {std::tuple{"400022", "Birthday", DownloadList::kStatusDownloading},
                                            std::tuple{"400023", "Road trip", DownloadList::kStatusFailed},
                                            std::tuple{"400024", "Concert", DownloadList::kStatusCancelled}}) {
        Value::Dictionary entry;
        entry.emplace("video", Value(std::static_pointer_cast<Object>(video(id, title))));
        entry.emplace("status", Value(std::string(status)));
        entry.emplace("path", Value(FileManager::cachesDirectory() + "/" + id + ".mp4"));
        archived.emplace_back(std::move(entry));
    }
    ASSERT_TRUE(Utility::saveFileToDiskKeyPath(Value(std::move(archived)), DownloadList::kArchiveKey,
                                               DownloadList::archivePath()));
    const std::string partial = FileManager::cachesDirectory() + "/.400022.mp4." + UUID::newUUIDString() + ".download";
    ASSERT_TRUE(FileManager::writeData(partial, Data(10, 'v')));
    server->setKnob("/files/*", holdKnob());
    launch();
    std::vector<std::string> rows;
    for (const auto& row : menu()->downloadList())
        rows.push_back(row->video->title().value_or("") + " | " + row->status);
    EXPECT_EQ(rows, (std::vector<std::string>{"Birthday | Downloading...", "Road trip | Failed to download! Try again?",
                                              "Concert | Cancelled..."}));
    ASSERT_GE(rowTexts().size(), 6u);
    EXPECT_EQ(rowTexts()[5], "Birthday | Downloading...");
    server->clearKnobs();
    server->releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return menu()->downloadList().size() == 2; }, 10)) << rowTexts().back();
    EXPECT_EQ(PhotoAlbum::savedFiles().size(), 1u);
    EXPECT_EQ(server->requestsTo("/files/videos/400022.mp4").size(), 1u);
    EXPECT_TRUE(server->requestsTo("/files/videos/400023.mp4").empty());
    EXPECT_TRUE(server->requestsTo("/files/videos/400024.mp4").empty());
    EXPECT_FALSE(FileManager::fileExists(partial));
    EXPECT_EQ(filesOfVideo("400022"), std::vector<std::string>{});
}

// The archive's paths are not trusted: a row deletes only its own file in
// Caches; an archive that does not read is set aside and announced.
TEST_F(RootMenuTest, AKeptListIsReadWithoutTrustingIt) {
    const std::string precious = FileManager::documentsDirectory() + "/precious";
    ASSERT_TRUE(FileManager::writeData(precious, Data(3, 'p')));
    Value::Dictionary entry;
    entry.emplace("video", Value(std::static_pointer_cast<Object>(video("400031", "Garden"))));
    entry.emplace("status", Value(std::string("Downloading...")));
    entry.emplace("path", Value(precious));
    ASSERT_TRUE(Utility::saveFileToDiskKeyPath(Value(Value::Array{Value(std::move(entry))}), DownloadList::kArchiveKey,
                                               DownloadList::archivePath()));
    auto list = DownloadList::create(nullptr);
    list->restore();
    ASSERT_EQ(list->rows().size(), 1u);
    EXPECT_EQ(list->rows()[0]->path, FileManager::cachesDirectory() + "/400031.mp4");
    list->deleteRow(0);
    EXPECT_TRUE(FileManager::fileExists(precious));

    const std::size_t before = UnreadableFile::announced().size();
    ASSERT_TRUE(FileManager::writeData(DownloadList::archivePath(), Data(7, 'x')));
    auto damaged = DownloadList::create(nullptr);
    damaged->restore();
    EXPECT_TRUE(damaged->rows().empty());
    EXPECT_FALSE(FileManager::fileExists(DownloadList::archivePath()));
    const auto announced = UnreadableFile::announced();
    ASSERT_EQ(announced.size(), before + 1);
    EXPECT_EQ(announced.back().path, DownloadList::archivePath());
    ASSERT_TRUE(announced.back().movedTo);
    EXPECT_EQ(FileManager::contentsOfFile(*announced.back().movedTo), Data(7, 'x'));
    EXPECT_EQ(announced.back().loss, "the downloads it listed are gone");
}

// Each kind of change of the list is on the disk at once: a new process
// reads back the rows as they were (a download on its way as failed).
TEST_F(RootMenuTest, EveryChangeOfTheDownloadListReadsBackEqualInANewProcess) {
    storeSignIn();
    launch();
    auto list = menu()->downloads();
    ASSERT_TRUE(list);
    auto statuses = [&] {
        std::vector<std::string> out;
        for (const auto& row : list->rows()) out.push_back(row->status);
        return out;
    };
    const std::string failed = DownloadList::kStatusFailed;
    const std::string running = DownloadList::kStatusDownloading;
    const std::string cancelled = DownloadList::kStatusCancelled;
    struct Step {
        std::string change;
        std::function<void()> make;
        std::vector<std::string> statuses;  // what the list shows once it is made
    };
    const std::vector<Step> steps = {
        {"a download that fails",
         [&] {
             server->setKnob("/files/*", statusKnob(500, 1));
             ASSERT_TRUE(menu()->downloadVideo(video("400021", "Harbour")));
         },
         {failed}},
        {"a download on its way",
         [&] {
             server->setKnob("/files/*", holdKnob());
             ASSERT_TRUE(menu()->downloadVideo(video("400022", "Road trip")));
         },
         {failed, running}},
        {"another one",
         [&] { ASSERT_TRUE(menu()->downloadVideo(video("400031", "Concert"))); },
         {failed, running, running}},
        {"a cancel", [&] { list->restartOrCancelRow(2); }, {failed, running, cancelled}},
        {"a cancelled row started again", [&] { list->restartOrCancelRow(2); }, {failed, running, running}},
        {"a failed row started again", [&] { list->restartOrCancelRow(0); }, {running, running, running}},
        {"a deletion", [&] { list->deleteRow(1); }, {running, running}},
        {"downloads that end in the album",
         [&] {
             server->clearKnobs();
             server->releaseHeld();
         },
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        ASSERT_NO_FATAL_FAILURE(step.make());
        ASSERT_TRUE(pumpUntil([&] { return statuses() == step.statuses; }, 10)) << rowLines(list->rows(), false);
        EXPECT_EQ(rowsReadByANewProcess(), rowLines(list->rows(), true));
    }
}

// A process killed while it writes the list leaves the list it had or the
// one it was writing, whole: never a torn file, which the next launch would
// set aside with every row in it. The child writes lists of growing size
// (titles long enough that each write takes a while) until it is killed.
// No stand-in and no launch: the writer is forked from a process with no
// server or engine at work, so that nothing it needs is held by another
// thread at the fork.
class DownloadListStoreTest : public test::AppTest {};

TEST_F(DownloadListStoreTest, AProcessKilledWhileItWritesTheDownloadListLeavesAWholeOne) {
    const std::string path = DownloadList::archivePath();
    const std::string title(4096, 't');
    const std::size_t announcedBefore = UnreadableFile::announced().size();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The file's identity: a new inode or a new time at every write.
        auto identity = [&path] {
            struct stat now {};
            if (::stat(path.c_str(), &now) != 0) return std::pair<ino_t, long>{0, -1};
            return std::pair<ino_t, long>{now.st_ino, now.st_mtim.tv_sec * 1000000000L + now.st_mtim.tv_nsec};
        };
        auto last = identity();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto writer = DownloadList::create(nullptr);
            for (int i = 0;; ++i) {
                // Rows fail at once (no engine): each add is one write.
                auto v = std::make_shared<Video>();
                v->setVideoID(std::to_string(500000 + i));
                v->setTitle(std::to_string(i) + title);
                writer->downloadVideo(v);
                if (writer->rows().size() > 40) writer->deleteRow(0);
            }
        }
        // Killed once it has replaced the file a few times (more each
        // round), so the kill lands anywhere in a write.
        const int writes = 1 + round % 7;
        int seen = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen < writes && std::chrono::steady_clock::now() < deadline) {
            const auto now = identity();
            if (now != last) {
                ++seen;
                last = now;
            }
        }
        for (int spin = 0; spin < round * 97; ++spin) std::this_thread::yield();
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_EQ(seen, writes) << "the child did not write";

        auto reader = DownloadList::create(nullptr);
        reader->restore();
        ASSERT_EQ(UnreadableFile::announced().size(), announcedBefore) << "the list was torn";
        ASSERT_FALSE(reader->rows().empty());
        // Consecutive videos, each whole.
        const int first = std::stoi(*reader->rows().front()->video->videoID());
        for (std::size_t i = 0; i < reader->rows().size(); ++i) {
            const auto& row = *reader->rows()[i];
            EXPECT_EQ(row.video->videoID(), std::optional<std::string>(std::to_string(first + static_cast<int>(i))));
            EXPECT_EQ(row.video->title(),
                      std::optional<std::string>(std::to_string(first - 500000 + static_cast<int>(i)) + title));
            EXPECT_EQ(row.status, DownloadList::kStatusFailed);
        }
        // The reading took away what the killed write left beside the list.
        for (const auto& entry : std::filesystem::directory_iterator(FileManager::documentsDirectory()))
            EXPECT_FALSE(FileManager::isAtomicWriteTemporaryName(entry.path().filename().string(), "DownloadList"))
                << entry.path();
    }
}

}  // namespace

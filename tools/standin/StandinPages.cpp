/*
 * Serves a fixed table of static HTML pages and an affiliate click redirector. handle checks the
 * click host first, which redirects only to addresses findPage can resolve. Any other host and
 * path is looked up in kPages, where braced role labels are resolved through the shared
 * StandinHosts at every lookup, so renamed roles are followed. A known outside host with no
 * matching page gets a 404 page, while any other host yields nothing, which leaves the request to
 * the role handlers. hosts_ is a reference, so the StandinHosts object must outlive this one.
 */
#include "tools/standin/StandinPages.h"

#include <algorithm>
#include <array>

#include "platform/foundation/MarkupEscaping.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"

namespace clipora::standin {

using platform::Text;

namespace {

// The click host has no pages in kPages; outsideHostNames adds it first so it still counts as a
// known outside host.
constexpr const char* kClickPath = "/fs-bin/click";
constexpr const char* kClickHost = "click.affiliate.test";

struct Page {
    // An outside host name, or a role's label in braces ("{www}").
    const char* host;
    const char* path;
    const char* title;
    const char* text;
};

// Every page: where it is and what it says.
const std::array kPages = {
    Page{"www.quorbel.test", "/", "Quorbel", "Quorbel makes apps for watching and keeping videos."},
    Page{"www.quorbel.test", "/clipora", "Clipora by Quorbel",
                       "Watch, bookmark, download and share videos on your iPhone and iPad."},
    Page{"www.quorbel.test", "/clipora/faq", "Clipora FAQs",
                       "Where do my downloads go? Into your photo album, once they are complete."},
    Page{"www.quorbel.test", "/subscribe", "Subscribe to Quorbel",
                       "Leave your e-mail address to hear of new apps and updates."},
    Page{"www.clipora.test", "/", "Clipora", "The app for your videos on the network."},
    Page{"www.clipora.test", "/news.html", "Clipora News", "Version 1.0 is out."},
    Page{"videos.quorbel.test", "/channel", "Quorbel Videos", "How-to videos of the Quorbel apps."},
    Page{"itunes.store.test", "/app/clipora/id0", "Clipora on the App Store", "Free. Offers no in-app purchases."},
    Page{"itunes.store.test", "/WebObjects/MZStore.woa/wa/viewContentsUserReviews",
                       "Clipora Ratings and Reviews", "Tap a star to rate this app."},
    Page{"itunes.store.test", "/app/video-browser/id1", "Video Browser on the App Store",
                       "Find and save videos on the web."},
    Page{"itunes.store.test", "/app/uplonix-2/id2", "Uplonix 2 on the App Store",
                       "Upload your videos from anywhere."},
    Page{"itunes.store.test", "/app/quorbel-more/id3", "More Quorbel apps on the App Store",
                       "Every app of the maker."},
    Page{"itunes.store.test", "/app/quorbel-even-more/id4", "Even more Quorbel apps on the App Store",
                       "Every app of the maker, and what is coming."},
    Page{"web.microblog.test", "/quorbel", "Quorbel (@quorbel) on the microblog",
                       "Apps for watching and keeping videos."},
    Page{"web.microblog.test", "/movaraapp", "Movara (@movaraapp) on the microblog",
                       "News of the app."},
    Page{"web.microblog.test", "/home", "Post to the microblog", "What is happening?"},
    Page{"mobile.microblog.test", "/quorbel", "Quorbel (@quorbel) on the microblog",
                       "Apps for watching and keeping videos."},
    Page{"mobile.microblog.test", "/movaraapp", "Movara (@movaraapp) on the microblog",
                       "News of the app."},
    Page{"{www}", "/quorbel", "Quorbel on the network", "The maker's page. 1,024 people like this."},
    Page{"{web}", "/apps/application.php", "Movara on the network",
                       "The application's page. 2,048 people like this."},
};

// The page at host and path, if any; a role's label stands for its name.
const Page* findPage(const StandinHosts& hosts, const std::string& host, const std::string& path) {
    // An empty path is treated as the root, "/".
    const std::string wanted = path.empty() ? "/" : path;
    for (const auto& page : kPages) {
        std::string name = page.host;
        // front() needs a non-empty host, which every table entry has. A braced host becomes the
        // current name of the role whose label matches; braces matching no label stay literal and
        // so never equal a request's host.
        if (name.front() == '{') {
            for (StandinHost role : StandinHosts::kAll)
                if ("{" + std::string(StandinHosts::label(role)) + "}" == name) name = hosts.name(role);
        }
        // Both comparisons are exact. The host must already be lower case (handle passes
        // hostName's result), and the path gets no folding of case or trailing slash, so
        // "/clipora/" finds nothing.
        if (name == host && wanted == page.path) return &page;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> StandinPages::outsideHostNames() {
    // The click host comes first, then each table host once, in table order; braced role entries
    // are left out.
    std::vector<std::string> names = {kClickHost};
    for (const auto& page : kPages) {
        const std::string host = page.host;
        if (host.front() != '{' && std::find(names.begin(), names.end(), host) == names.end()) names.push_back(host);
    }
    return names;
}

std::optional<StandinReply> StandinPages::handle(const StandinRequest& request) const {
    const std::string host = StandinHosts::hostName(request.hostHeader);
    if (host == kClickHost) {
        // On the click host, every path except kClickPath is a 404.
        if (request.path != kClickPath) return StandinReply::errorPage(404, "No such link.");
        // The target, escaped once more than a query escapes it, or not.
        std::string target = request.param("RD_PARM1");
        // A value that does not start with "http" is blanked so that it fails to parse below. One
        // already holding "://" is used as is. Otherwise it is taken to be escaped once more
        // ("https%3A%2F%2F...") and is unescaped one level, and a failed unescape also blanks it.
        if (!Text::hasPrefix(target, "http")) target = "";
        else if (!Text::contains(target, "://"))
            target = Text::percentUnescape(target).value_or(std::string());
        auto url = platform::URL::fromString(target);
        // The target's host is lower-cased to match the table's lower-case names. A target that is
        // not a page of the table gets a 404 instead of a redirect.
        if (!url || !findPage(hosts_, Text::lowercase(url->host()), url->path()))
            return StandinReply::errorPage(404, "This link leads to no page.");
        return StandinReply::redirect(target);
    }
    const Page* page = findPage(hosts_, host, request.path);
    if (!page) {
        bool known = false;
        // Role names are not in this list, so an unmatched path on a role host falls through to
        // nullopt for the role handlers.
        for (const auto& name : outsideHostNames()) known = known || name == host;
        if (!known) return std::nullopt;
        return StandinReply::errorPage(404, "The page you requested was not found.");
    }
    using platform::MarkupEscaping;
    // Title and text are markup-escaped before they go into the page.
    return StandinReply::html("<!DOCTYPE html>\n<html><head><title>" + MarkupEscaping::escaped(page->title) +
                              "</title></head>\n<body><p>" + MarkupEscaping::escaped(page->text) +
                              "</p></body></html>\n");
}

}  // namespace clipora::standin

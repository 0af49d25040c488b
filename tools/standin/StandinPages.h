#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/standin/StandinHosts.h"
#include "tools/standin/StandinReply.h"
#include "tools/standin/StandinRequest.h"

namespace clipora::standin {

// The web pages outside the network's interfaces that the application's
// screens open, so that each of their buttons leads to a page: the maker's
// site (product page, help, newsletter, news), its video channel, the
// store's product and review pages behind the affiliate network's click
// links, the microblog's profiles and status page, and the network's own
// pages of the maker and of the application. The outside hosts carry the
// names of the application's default configuration (AppConfig); the
// network's pages are on its web hosts, whatever they are called.
//
// The affiliate network's click link ("/fs-bin/click") redirects to the
// address its RD_PARM1 carries (escaped once or twice), when that is a page
// of this table; any other is answered with an error page.
class StandinPages {
public:
    explicit StandinPages(const StandinHosts& hosts) : hosts_(hosts) {}

    // The outside hosts (the network's own are the roles' names).
    static std::vector<std::string> outsideHostNames();

    // The page asked for, or nothing when the table has no page of that
    // host (the roles' handlers answer then).
    std::optional<StandinReply> handle(const StandinRequest& request) const;

private:
    const StandinHosts& hosts_;
};

}  // namespace clipora::standin

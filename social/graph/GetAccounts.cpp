/*
 * Fetches the pages on "me/accounts" and turns each usable entry into a Page for the delegate, or
 * sends nullopt on failure.
 */
#include "social/graph/GetAccounts.h"

#include <vector>

#include "platform/foundation/Log.h"
#include "social/graph/GraphReply.h"
#include "social/sdk/FBRequest.h"
#include "social/sdk/Facebook.h"

namespace clipora {

using platform::Value;

// Made with std::make_shared because the base calls shared_from_this; the delegate is held weakly.
std::shared_ptr<GetAccounts> GetAccounts::initWithDelegate(std::shared_ptr<Facebook> session,
                                                           std::weak_ptr<GetAccountsDelegate> delegate) {
    auto operation = std::make_shared<GetAccounts>();
    operation->setRequest(std::move(session));
    operation->setDelegate(std::move(delegate));
    return operation;
}

void GetAccounts::execute() {
    startRequest([](Facebook& session, std::weak_ptr<FBRequestDelegate> delegate) {
        return session.requestWithGraphPathAndDelegate("me/accounts", std::move(delegate));
    });
}

// A reply without a "data" array, or with any entry that is not a dictionary, fails as a whole
// with junk data. An entry without a non-empty string "name" is skipped. For data
// [{"name":"A","id":"1"},{"name":""}] one page "A" is delivered; for [{"name":"A"},7] none is, and
// the failure path runs.
void GetAccounts::didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) {
    const platform::DocumentValue* data = result.find("data");
    if (!data || !data->isArray()) return failedWithJunkData(request);
    std::vector<std::shared_ptr<Page>> pages;
    for (const platform::DocumentValue& entry : data->items()) {
        if (!entry.isDictionary()) return failedWithJunkData(request);
        const platform::DocumentValue* name = entry.find("name");
        if (!name || !name->isString() || name->string()->empty()) continue;
        pages.push_back(Page::initPageIDCategoryAccessToken(std::string(*name->string()), GraphReply::text(entry, "id"),
                                                            GraphReply::text(entry, "category"),
                                                            GraphReply::text(entry, "access_token")));
    }
    // An empty "data" array still succeeds with an empty list, which the delegate can tell apart
    // from the nullopt of a failure.
    setSuccess(true);
    auto self = std::static_pointer_cast<GetAccounts>(shared_from_this());
    if (auto d = delegate()) d->finishGetAccountsAccounts(self, pages);
}

void GetAccounts::didFailWithError(const std::shared_ptr<FBRequest>&, const platform::Error& error) {
    platform::Log::format("%s [Line %d] Error(%i) %@", reportingFunction(__PRETTY_FUNCTION__), __LINE__, error.code(),
                          error.localizedDescription());
    auto self = std::static_pointer_cast<GetAccounts>(shared_from_this());
    if (auto d = delegate()) d->finishGetAccountsAccounts(self, std::nullopt);
}

}  // namespace clipora

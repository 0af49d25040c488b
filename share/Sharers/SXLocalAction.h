#pragma once

#include <optional>

#include "platform/foundation/Error.h"
#include "share/Core/SXSharer.h"

namespace clipora {

// Base of the local actions: no login, no network, no share form.
class SXLocalAction : public SXSharer {
public:
    bool shareRequiresInternetConnection() const override { return false; }
    bool requiresAuthentication() const override { return false; }
    bool shouldAutoShare() const override { return true; }
    // Nothing is stored, so there is nothing to forget.
    void logout() override {}

protected:
    // Shows the check mark with the text, then reports the share finished.
    void finishWithMessage(const char* text);
    // Reports the share failed, with `error` or else the framework's "There
    // was an error while sharing": like any sharer's failure, the indicator
    // goes and an "Error" alert tells the text (unless made quiet). An action
    // that did nothing must not say it did.
    void failWithError(const std::optional<platform::Error>& error);
};

}  // namespace clipora

#pragma once

#include <cstddef>

#include "share/UI/SXCountedTextForm.h"

namespace clipora {

// The professional network's compose screen: the counted text form with 700
// characters left, the count shown as soon as the screen appears. Send
// refuses a text that is too long.
class SXLinkedInTextForm : public SXCountedTextForm {
public:
    static constexpr int kMaxLength = 700;

    std::size_t limit() const override { return kMaxLength; }
    void viewWillAppear(bool animated) override;
    void save() override;
};

}  // namespace clipora

#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "share/UI/SXCountedTextForm.h"

namespace clipora {

// The micro-blog sharer's compose screen: the counted text form with 140
// characters left, or 115 when a picture goes along (its link takes the
// rest, and the counter reads "Image + 115").
class SXTwitterForm : public SXCountedTextForm {
public:
    static constexpr std::size_t kLimit = 140;
    static constexpr std::size_t kLimitWithAttachment = 115;

    std::size_t limit() const override { return hasAttachment_ ? kLimitWithAttachment : kLimit; }
    // Refuses a text over the limit ("Message is too long").
    void save() override;

    bool hasAttachment() const { return hasAttachment_; }
    void setHasAttachment(bool attachment) { hasAttachment_ = attachment; }

protected:
    std::string counterPrefix() const override;

private:
    bool hasAttachment_ = false;
};

}  // namespace clipora

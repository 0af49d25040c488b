#pragma once

#include <memory>

#include "share/Core/SXItem.h"

namespace clipora {

class EDAMNote;

// A share item that carries a ready-made note: its title, tags, content,
// attributes, notebook and resources (whichever are set) are the start of
// the note the note-service sharer sends.
class SXEvernoteItem : public SXItem {
public:
    const std::shared_ptr<EDAMNote>& note() const { return note_; }
    void setNote(std::shared_ptr<EDAMNote> note) { note_ = std::move(note); }
    // The prepared note has no place in the queue's list: a replay would
    // send a plain note of the title and link instead.
    bool canBeQueuedOffline() const override { return !note_; }

private:
    std::shared_ptr<EDAMNote> note_;
};

}  // namespace clipora

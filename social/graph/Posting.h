/*
 * Declares Posting, an operation that builds a graph path from an object id plus "/likes" or
 * "/comments" and sends it with POST or DELETE, reporting to a weakly held delegate.
 */
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "social/graph/FBBaseClass.h"
#include "social/graph/PostingDelegate.h"

namespace clipora {

class Facebook;

// Likes, comments on, unlikes and removes the comments of any object of the
// network through its graph paths ("<id>/likes", "<id>/comments").
class Posting : public FBBaseClass {
public:
    // Create through initWithDelegate: the result callbacks call shared_from_this, which needs the
    // object to be owned by a shared_ptr.
    Posting() = default;
    static std::shared_ptr<Posting> initWithDelegate(std::shared_ptr<Facebook> session,
                                                     std::weak_ptr<PostingDelegate> delegate);

    void likeObjectID(const std::string& objectID);
    void commentObjectIDMessage(const std::string& objectID, const std::string& message);
    void deleteLike(const std::string& objectID);
    void deleteComment(const std::string& objectID);

    std::shared_ptr<PostingDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PostingDelegate> delegate) { delegate_ = std::move(delegate); }

protected:
    void didLoadResult(const std::shared_ptr<FBRequest>& request, const platform::DocumentValue& result) override;
    void didFailWithError(const std::shared_ptr<FBRequest>& request, const platform::Error& error) override;

private:
    // Shared by the four public calls; only the path, the parameters and the HTTP method differ
    // between them.
    void send(const std::string& path, platform::Value::Dictionary params, const std::string& httpMethod);

    // Weak, so the operation does not keep its delegate alive.
    std::weak_ptr<PostingDelegate> delegate_;
};

}  // namespace clipora

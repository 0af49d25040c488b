#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/FileManager.h"

namespace clipora::platform {

// The process's one store of a kind (cookie jar, credential store) kept in
// a file under the home folder: the store for the current home, made (and
// loaded) anew when the home changed to another file. Every load asks for
// it, so the file's path is built only when the home's text differs from
// the one the store was made for. `Store` is made from its file and answers
// it with file(). Safe from any thread.
template <class Store>
class SharedHomeStore {
public:
    // `pathInHome`: the store's file, relative to the home.
    explicit SharedHomeStore(std::filesystem::path pathInHome) : pathInHome_(std::move(pathInHome)) {}

    std::shared_ptr<Store> forCurrentHome() {
        // Named without touching the disk: the store's saves make the
        // folders they write into.
        std::string home = FileManager::homePath();
        std::lock_guard lock(mutex_);
        if (store_ && home == home_) return store_;
        std::filesystem::path file = std::filesystem::path(home) / pathInHome_;
        if (!store_ || store_->file() != file) store_ = std::make_shared<Store>(file);
        home_ = std::move(home);
        return store_;
    }

private:
    const std::filesystem::path pathInHome_;
    std::mutex mutex_;
    std::string home_;  // the home `store_` was asked for in
    std::shared_ptr<Store> store_;
};

}  // namespace clipora::platform

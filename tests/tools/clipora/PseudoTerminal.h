#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

namespace clipora::test {

// A pseudo-terminal standing for the user's: `terminal` is the program's
// end, and what is written to the other end is what the user typed or
// pasted. What the program echoes is taken off as it comes (an echo never
// waits for room) and kept.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        drainer_ = std::thread([this] {
            char buffer[1 << 14];
            for (;;) {
                pollfd ready{master_, POLLIN, 0};
                if (::poll(&ready, 1, 20) < 0) return;
                if (ready.revents & POLLIN) {
                    const ssize_t n = ::read(master_, buffer, sizeof buffer);
                    if (n > 0) {
                        std::lock_guard lock(mutex_);
                        echoed_.append(buffer, static_cast<std::size_t>(n));
                        continue;
                    }
                }
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
        });
    }
    ~PseudoTerminal() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        if (drainer_.joinable()) drainer_.join();
        if (typist_.joinable()) typist_.join();
        if (terminal >= 0) ::close(terminal);
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return terminal >= 0; }

    // Types `text` from a thread of its own (after what was typed before):
    // a long paste fills the terminal's buffer and goes on only as the
    // program reads.
    // With `afterTakeOver`, typing waits (at most 10 s) until the program has
    // taken the line editing over: bytes typed while the terminal still
    // edits lines itself would be cut at its line buffer, as a paste typed
    // before the prompt is.
    void type(std::string text, bool afterTakeOver = false) {
        if (typist_.joinable()) typist_.join();
        typist_ = std::thread([this, text = std::move(text), afterTakeOver] {
            for (int i = 0; afterTakeOver && i < 1000; ++i) {
                termios settings{};
                if (::tcgetattr(terminal, &settings) != 0 || !(settings.c_lflag & ICANON)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n =
                    ::write(master_, text.data() + done, std::min<std::size_t>(4096, text.size() - done));
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
        });
    }
    // Waits until everything typed is written.
    void finishTyping() {
        if (typist_.joinable()) typist_.join();
    }

    // What came back, once at least `size` bytes have (at most a second).
    std::string echo(std::size_t size = 0) {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (echoed_.size() >= size) return echoed_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex_);
        return echoed_;
    }

    // What came back, once it holds `text` (at most 60 s: the program's
    // echo is written before it ends, but this end reads it on a thread of
    // its own, which a loaded machine may not have run yet).
    std::string echoContaining(const std::string& text) {
        for (int i = 0; i < 6000; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (echoed_.find(text) != std::string::npos) return echoed_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex_);
        return echoed_;
    }

    int terminal = -1;

private:
    int master_ = -1;
    std::thread drainer_;
    std::thread typist_;
    std::mutex mutex_;
    std::string echoed_;
    bool stopping_ = false;
};

// The terminal's lines as the program's standard input would give them.
class TerminalInput : public std::streambuf {
public:
    explicit TerminalInput(int fd) : fd_(fd) {}

protected:
    int_type underflow() override {
        const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(buffer_[0]);
    }

private:
    int fd_;
    char buffer_[4096];
};

}  // namespace clipora::test

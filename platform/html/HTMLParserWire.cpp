/*
 * Moves bytes and descriptors over the parser's connections. readAll and writeAll block until
 * every byte has moved, retrying interrupted and short calls. sendAll and receiveSome use
 * non-blocking calls and wait in ready between them, until a deadline. sendWith and receiveWith
 * carry one message with descriptors attached as SCM_RIGHTS, and receiveWith refuses any message
 * whose length or descriptor count differs from what the caller asked for.
 */
#include "platform/html/HTMLParserWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace clipora::platform::htmlparser {

bool readAll(int fd, char* out, std::size_t size) {
    while (size > 0) {
        // A return of 0, the peer's end of stream, fails like an error in the check below; only
        // EINTR is retried.
        const ssize_t n = ::read(fd, out, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readableNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out again on every pass, so interrupted or timed-out polls never
        // stretch the wait past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        // Each poll waits at most 60 seconds so the count fits poll's int; a pass that times out
        // loops, finds no time left, and answers false.
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) return true;
    }
}

Sent sendAll(int fd, std::string_view data, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE; MSG_DONTWAIT
        // leaves all waiting to ready, under the deadline.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ready(fd, POLLOUT, deadline)) continue;
        // part tells the caller the peer may hold a torn message, while none means nothing of it
        // went.
        return sent == 0 ? Sent::none : Sent::part;
    }
    return Sent::all;
}

std::size_t receiveSome(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, out + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ready(fd, POLLIN, deadline)) continue;
        break;
    }
    return got;
}

bool receiveAll(int fd, char* out, std::size_t size, Clock::time_point deadline) {
    return receiveSome(fd, out, size, deadline) == size;
}

bool sendWith(int to, std::string_view bytes, std::initializer_list<int> fds) {
    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    // Sized for the most descriptors one message carries; msg_controllen below uses only what fds
    // needs.
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassed * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds.begin(), fds.size() * sizeof(int));
    ssize_t n;
    while ((n = ::sendmsg(to, &message, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    // A non-blocking sendmsg may take less than the whole message; errno then tells the caller why
    // false came back.
    if (n >= 0 && n != static_cast<ssize_t>(bytes.size())) errno = EMSGSIZE;
    return n == static_cast<ssize_t>(bytes.size());
}

ssize_t receiveWith(int from, char* bytes, std::size_t size, int* fds, std::size_t expected, int flags) {
    iovec data{bytes, size};
    // There is room for one descriptor past kMaxPassed, so a sender that adds one more shows up as
    // a wrong count instead of being hidden as truncated control data.
    alignas(cmsghdr) char control[CMSG_SPACE((kMaxPassed + 1) * sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(from, &message, flags | MSG_CMSG_CLOEXEC);
    if (n < 0) return n;
    std::fill(fds, fds + expected, -1);
    std::size_t count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            // Descriptors past what the caller expects are closed at once but still counted, so
            // the message is refused below.
            if (count < expected)
                fds[count] = fd;
            else
                ::close(fd);
            ++count;
        }
    }
    // An 8-byte message read into a 9-byte buffer, or 2 descriptors when 1 was expected, fails
    // here; every descriptor accepted so far is closed, so none leaks.
    if (static_cast<std::size_t>(n) != size || count != expected || (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC))) {
        for (std::size_t i = 0; i < expected; ++i)
            if (fds[i] >= 0) ::close(fds[i]);
        std::fill(fds, fds + expected, -1);
        errno = EBADMSG;
        return -1;
    }
    return n;
}

}  // namespace clipora::platform::htmlparser

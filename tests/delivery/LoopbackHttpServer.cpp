// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace gwk::test
{
namespace
{
// Bounds what one read step may collect: the request head, and also the size line of a chunk.
constexpr size_t maxHeadBytes = 64 * 1024;
constexpr size_t maxBodyBytes = 64 * 1024 * 1024;
// Applies to each wait for more bytes, not to the request as a whole, so a slow client that keeps
// sending is not cut off.
constexpr int readTimeoutMs = 5000;

/** Waits until the socket is readable; false on time-out or error. */
bool waitReadable (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };
    for (;;)
    {
        const int r = ::poll (&p, 1, timeoutMs);
        // A signal restarts the wait with the full time-out.
        if (r < 0 && errno == EINTR)
            continue;
        // A hang-up or socket error also counts as readable; the recv or accept that follows then
        // reports it.
        return r > 0;
    }
}

bool sendAll (int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*> (data);
    while (size > 0)
    {
        // Without MSG_NOSIGNAL, a client that has hung up would raise SIGPIPE and end the whole
        // test process; this way send just fails.
        const auto n = ::send (fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

const char* reasonFor (int status)
{
    switch (status)
    {
        case 100: return "Continue";
        case 200: return "OK";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default:  return "Status";
    }
}

/** Reads from the connection into `buffer` until it holds at least `size` bytes. */
bool readAtLeast (int fd, std::string& buffer, size_t size)
{
    char chunk[16384];
    while (buffer.size() < size)
    {
        if (! waitReadable (fd, readTimeoutMs))
            return false;
        const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // One recv may bring more than was asked for. The surplus stays in the buffer, where the
        // next step looks before it reads again.
        buffer.append (chunk, (size_t) n);
    }
    return true;
}

/** Reads until `buffer` holds `terminator`; its index, or npos. */
size_t readUntil (int fd, std::string& buffer, const char* terminator, size_t limit)
{
    for (;;)
    {
        const auto at = buffer.find (terminator);
        if (at != std::string::npos)
            return at;
        // Asks for just one more byte, since how much is still to come is unknown. The search then
        // starts over from the front, which finds a terminator split between two reads.
        if (buffer.size() > limit || ! readAtLeast (fd, buffer, buffer.size() + 1))
            return std::string::npos;
    }
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer (int maxConns, int maxRunMs) : maxConnections (maxConns), maxRunTimeMs (maxRunMs)
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    jassert (listener >= 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    // The port is known only after bind, so getsockname comes last. Once listen succeeds, clients
    // can connect before the thread accepts; they wait in the backlog.
    if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 16) != 0 || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        jassertfalse;
        return;
    }
    port = ntohs (address.sin_port);
    // Started last, when the listener and port are set and no longer change, so both can be read
    // without the lock.
    thread = std::thread ([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    {
        // Set under the lock so that a delayed answer in serve() cannot miss the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    // Closed after the join, because run() polls this descriptor until it returns.
    if (listener >= 0)
        ::close (listener);
}

void LoopbackHttpServer::script (const juce::String& method, const juce::String& path, std::vector<Response> list)
{
    std::lock_guard<std::mutex> guard (lock);
    // Scripting the same method and path again replaces the answers still queued; an empty list
    // brings back the fallback.
    auto& queue = answers[method + " " + path];
    queue.clear();
    queue.insert (queue.end(), list.begin(), list.end());
}

void LoopbackHttpServer::setFallback (Response r)
{
    std::lock_guard<std::mutex> guard (lock);
    fallback = std::move (r);
}

juce::String LoopbackHttpServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::getRequests() const
{
    std::lock_guard<std::mutex> guard (lock);
    return log;
}

int LoopbackHttpServer::countRequests (const juce::String& method, const juce::String& path) const
{
    int n = 0;
    // Works on a copy, so the lock is not held here; getRequests() takes it itself. The query is
    // ignored: "/a?x=1" counts for "/a".
    for (const auto& r : getRequests())
        n += (r.method == method && r.path() == path) ? 1 : 0;
    return n;
}

LoopbackHttpServer::Response LoopbackHttpServer::answerFor (const Request& request)
{
    std::lock_guard<std::mutex> guard (lock);
    // Logged before the answer goes out, so a client that has its answer finds its request in the
    // log, even one met by the fallback or a hang-up.
    log.push_back (request);
    const auto it = answers.find (request.method + " " + request.path());
    if (it == answers.end() || it->second.empty())
        return fallback;
    auto answer = it->second.front();
    // With A and B queued, three requests get A, B and B.
    if (it->second.size() > 1)
        it->second.pop_front();
    return answer;
}

void LoopbackHttpServer::run()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (maxRunTimeMs);
    for (int served = 0; served < maxConnections;)
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            if (stopping)
                return;
        }
        if (std::chrono::steady_clock::now() >= end)
            return;
        // The short wait lets the loop notice a stop or the end of its run time while no client
        // connects.
        if (! waitReadable (listener, 50))
            continue;
        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        ++served;
        serve (connection);
        ::close (connection);
    }
}

void LoopbackHttpServer::serve (int fd)
{
    std::string buffer;
    const auto headEnd = readUntil (fd, buffer, "\r\n\r\n", maxHeadBytes);
    if (headEnd == std::string::npos)
        return;

    Request request;
    juce::StringArray lines;
    // Splits at either character, so each CRLF leaves an empty string, removed below.
    lines.addTokens (juce::String (buffer.substr (0, headEnd)), "\r\n", {});
    lines.removeEmptyStrings();
    if (lines.isEmpty())
        return;
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", {});
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (int i = 1; i < lines.size(); ++i)
        request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                             lines[i].fromFirstOccurrenceOf (":", false, false).trim());
    // Drops the head and its four-byte terminator; what remains is the part of the body already
    // received.
    buffer.erase (0, headEnd + 4);

    // Must precede reading the body, as such a client may hold it back until told to go on.
    if (request.headers["expect"].equalsIgnoreCase ("100-continue"))
        sendAll (fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);

    if (request.headers["transfer-encoding"].equalsIgnoreCase ("chunked"))
    {
        std::string body;
        for (;;)
        {
            const auto lineEnd = readUntil (fd, buffer, "\r\n", maxHeadBytes);
            if (lineEnd == std::string::npos)
                return;
            const auto size = (size_t) std::strtoull (buffer.substr (0, lineEnd).c_str(), nullptr, 16);
            buffer.erase (0, lineEnd + 2);
            // The size is checked first, so adding 2 for the chunk's closing CRLF cannot overflow.
            // For "5\r\nhello\r\n0\r\n\r\n" the first pass waits for 7 bytes and keeps 5; the
            // second reads size 0, takes the final CRLF and ends.
            if (size > maxBodyBytes || ! readAtLeast (fd, buffer, size + 2))
                return;
            body.append (buffer, 0, size);
            buffer.erase (0, size + 2);
            if (size == 0)
                break;
        }
        request.body.append (body.data(), body.size());
    }
    else
    {
        // A missing header gives 0 and an empty body; a negative length turns into a huge unsigned
        // value and is refused below.
        const auto size = (size_t) request.headers["content-length"].getLargeIntValue();
        if (size > maxBodyBytes || ! readAtLeast (fd, buffer, size))
            return;
        request.body.append (buffer.data(), size);
    }

    const auto answer = answerFor (request);
    if (answer.closeWithoutAnswer)
        return;
    if (answer.delayMs > 0)
    {
        std::unique_lock<std::mutex> guard (lock);
        // The wait releases the lock, so tests can still read the log or script answers during the
        // delay.
        wake.wait_for (guard, std::chrono::milliseconds (answer.delayMs), [this] { return stopping; });
        if (stopping)
            return;
    }

    // Converted first because the length must count UTF-8 bytes, not characters.
    const auto bodyText = answer.body.toStdString();
    auto head = juce::String ("HTTP/1.1 ") + juce::String (answer.status) + " " + reasonFor (answer.status)
                + "\r\nContent-Type: " + answer.contentType + "\r\n";
    // A body of "{}" with 100 missing bytes announces 102, so the client sees it cut off at the
    // close. Without a length, the close itself marks the end.
    if (! answer.endless)
        head << "Content-Length: " << (juce::int64) bodyText.size() + answer.missingBytes << "\r\n";
    head << "Connection: close\r\n\r\n";
    const auto headText = head.toStdString();
    {
        // Counted before the first byte leaves, so a client that already has its answer cannot
        // make getLastBodyBytesSent() return an older figure.
        std::lock_guard<std::mutex> guard (lock);
        ++answersBeingSent;
    }
    juce::int64 sent = 0;
    const bool answered = sendAll (fd, headText.data(), headText.size()) && sendAll (fd, bodyText.data(), bodyText.size());
    if (answered)
        sent = (juce::int64) bodyText.size();

    // Endless: filler for as long as the client reads, up to a bound that keeps a test from hanging.
    constexpr juce::int64 endlessBound = juce::int64 (4) << 30;
    const std::string filler (65536, 'a');
    while (answer.endless && answered && sent < endlessBound)
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            if (stopping)
                break;
        }
        // Polling in short steps keeps a client that has stopped reading from blocking the check
        // for a stop.
        pollfd p { fd, POLLOUT, 0 };
        if (::poll (&p, 1, 50) <= 0)
            continue;
        if ((p.revents & (POLLERR | POLLHUP)) != 0)
            break;
        // Writable does not mean there is room for all 64 KB; a blocking send could hang here, so
        // a partial one is taken and counted.
        const auto n = ::send (fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break;
        sent += n;
    }

    {
        std::lock_guard<std::mutex> guard (lock);
        // Stored under the same lock as the count drops, so a waiter that sees zero also sees this
        // figure.
        lastBodyBytesSent = sent;
        --answersBeingSent;
    }
    answerEnded.notify_all();
}

juce::int64 LoopbackHttpServer::getLastBodyBytesSent() const
{
    // A client that has read its fill may return before the server notices it has gone.
    std::unique_lock<std::mutex> guard (lock);
    // Returns at once when nothing is being sent; after 30 seconds it gives the last figure
    // stored.
    answerEnded.wait_for (guard, std::chrono::seconds (30), [this] { return answersBeingSent == 0; });
    return lastBodyBytesSent;
}
} // namespace gwk::test

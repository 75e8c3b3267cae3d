// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace gwk::test
{
/** A small HTTP/1.1 server on 127.0.0.1 (a port the system picks) that stands in for the cloud
    render service and the upload store. It answers one connection at a time from a script,
    logs every request, and stops by itself after a bounded number of connections or a bounded
    run time, whichever comes first. */
class LoopbackHttpServer
{
public:
    struct Request
    {
        juce::String method;
        juce::String target;      // path and query as sent
        juce::StringPairArray headers; // names in lower case
        juce::MemoryBlock body;

        juce::String path() const { return target.upToFirstOccurrenceOf ("?", false, false); }
        juce::String bodyText() const { return body.toString(); }
    };

    struct Response
    {
        int status = 200;
        juce::String contentType = "application/json";
        juce::String body;
        int delayMs = 0;            // wait before answering (cut short when the server stops)
        bool closeWithoutAnswer = false; // read the request, then hang up
        bool endless = false;       // after the body, filler bytes until the client goes (no length)
        int missingBytes = 0;       // the length announced exceeds the body sent by this much; then hang up

        static Response json (const juce::String& text, int status = 200) { return { status, "application/json", text }; }
        static Response html (const juce::String& text, int status = 200) { return { status, "text/html", text }; }
        static Response hangUp() { Response r; r.closeWithoutAnswer = true; return r; }
        static Response delayed (int ms, const juce::String& text) { Response r = json (text); r.delayMs = ms; return r; }
        static Response endlessAfter (const juce::String& text) { Response r = json (text); r.endless = true; return r; }
        static Response cutOff (const juce::String& text, int status = 200) { Response r = json (text, status); r.missingBytes = 100; return r; }
    };

    LoopbackHttpServer (int maxConnections = 64, int maxRunTimeMs = 120000);
    ~LoopbackHttpServer();

    /** Queues answers for requests whose method and path match ("POST", "/v1/render/submit");
        each request takes the next one, the last one stays for any further requests. */
    void script (const juce::String& method, const juce::String& path, std::vector<Response> answers);

    /** Requests with no scripted answer get this (404 by default). */
    void setFallback (Response r);

    int getPort() const noexcept { return port; }

    /** "http://127.0.0.1:<port>" followed by `path`. */
    juce::String url (const juce::String& path) const;

    std::vector<Request> getRequests() const;

    /** Body bytes sent in the last answer (for an endless one: how many the client took before it
        went). Waits for an answer still being sent to end first. */
    juce::int64 getLastBodyBytesSent() const;
    int countRequests (const juce::String& method, const juce::String& path) const;

private:
    void run();
    void serve (int connection);
    Response answerFor (const Request& request);

    int listener = -1;
    int port = 0;
    const int maxConnections;
    const int maxRunTimeMs;

    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::map<juce::String, std::deque<Response>> answers;
    Response fallback { 404, "text/plain", "not found" };
    std::vector<Request> log;
    juce::int64 lastBodyBytesSent = 0;
    int answersBeingSent = 0;
    mutable std::condition_variable answerEnded;

    std::thread thread;
};
} // namespace gwk::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/ProcessRunner.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace gwk
{
/** The service address used when the endpoint box is empty. Its host lies under the reserved
    ".invalid" name, which never resolves, so nothing leaves the machine until the user enters
    the address of their own render service. */
inline constexpr const char* kDefaultCloudServiceAddress = "https://render.auralith.invalid/v1/render";

/** What to render in the cloud (filled by the caller). */
struct CloudRenderJobRequest
{
    juce::File projectFile;      // the saved project to render; must exist
    juce::File audioFile;        // the audio stem; may be empty or missing
    int width = 3840;
    int height = 2160;
    int fps = 60;
    juce::String codec = "hevc_nvenc"; // encoder name sent to the service
    int crf = 18;                // quality, sent to the service and to the local renderer
    juce::String apiBase;        // service address without a trailing "/" (its path ends in "/v1/render")
};

enum class CloudJobState : int
{
    Connecting = 1,
    Queued = 2,
    Rendering = 3,
    Completed = 5,
    Failed = 6
};

/** A job's state as the client last saw it (filled by the client, shown by the caller). */
struct CloudJobStatus
{
    juce::String jobId;
    CloudJobState state = CloudJobState::Connecting;
    float progress = 0.0f;         // 0..1
    juce::String message;          // text for the user
    juce::String downloadUrl;      // where the service put the finished video, when it says
    juce::String localOutputPath;  // full path of a video rendered on this machine
};

/** Submits a saved project to the cloud render service and follows the job, speaking HTTP
    through curl: a JSON submission to <apiBase>/submit, PUT uploads of the project and the audio
    stem to the addresses the service returns, and GET <apiBase>/status?jobId=... polls.

    When the service does not take the job (unreachable, slower than 3 s, an HTTP error status,
    an answer that is not a JSON object with a job id, or an upload it asked for fails) the job is
    rendered on this machine by the headless renderer
    (auralith-headless), whose "[PROGRESS] N%" lines are read at each poll without waiting.

    Addresses reach curl only as absolute http/https addresses, with curl limited to those
    protocols, so no address can read or write a local file or pass as an option: after "--url",
    or for an upload's pre-signed address (a secret) as a line of curl's configuration on its
    standard input, out of the argument list that every local user can read.
    Requests carry no credentials. Every call runs on the calling thread (the message thread)
    and blocks it for at most its time limit. */
class CloudRenderClient
{
public:
    /** Milliseconds of wall-clock time; injectable so tests can move time on. */
    using Clock = std::function<juce::int64()>;

    explicit CloudRenderClient (ProcessLauncher& launcher = ProcessLauncher::getSystem(), Clock clock = {});

    /** Stops a local renderer that is still running (as cancel does). */
    ~CloudRenderClient();

    /** Starts a job: on the service, or on the local renderer when the service does not take
        it. False when the job could not start at all: the project file does not exist, or the
        service is unreachable and no local renderer could be started (`status` then reads Failed
        with the reason). */
    bool submitJob (const CloudRenderJobRequest& request, CloudJobStatus& status);

    /** Updates `status` for the job; false when the job has failed or timed out. */
    bool pollJobStatus (const juce::String& jobId, CloudJobStatus& status);

    /** Stops the local renderer, if one runs: SIGTERM, then after a grace period SIGKILL; the
        process is always reaped before this returns. Nothing is sent to the service. */
    void cancel();

    /** PUTs a file to a pre-signed http/https address; true when the store answered with a
        success status within 30 s. */
    bool uploadFileToS3 (const juce::String& address, const juce::File& file);

    /** GETs an http/https address into a file; true when curl ended with 0 within 60 s and the
        file exists. */
    bool downloadDeliverable (const juce::String& address, const juce::File& destination);

    /** Runs one request through curl and returns the response body; empty when the address is
        refused, curl cannot start or fails (the connection breaks, the body is cut off), the body
        is longer than maxAnswerBytes, or the time limit runs out. An HTTP error status empties
        the answer only with `httpErrorsFail`; otherwise its body is returned like any other.
        `whyNoAnswer`, when given, is told why an empty answer came (the status the service
        answered with, no answer, an over-long answer, ...). */
    juce::String runHttpRequest (const juce::String& method, const juce::String& address,
                                 const juce::String& jsonBody, int timeoutMs, bool httpErrorsFail = false,
                                 juce::String* whyNoAnswer = nullptr);

    bool isLocalRendererRunning() const noexcept { return worker != nullptr; }
    bool isOfflineMode() const noexcept { return offlineMode; }
    const juce::File& getLocalOutputFile() const noexcept { return localOutputFile; }
    /** Why the service did not take the last job that renders here ("it answered with HTTP status
        500", ...); empty while the service has it. */
    const juce::String& getFallbackReason() const noexcept { return fallbackReason; }

    /** True for an absolute "http://" or "https://" address with a host and no blanks or
        control characters: the only addresses handed to curl. */
    static bool isAcceptedServiceAddress (const juce::String& address);

    /** Percent-encodes everything but letters, digits and "-._~" (UTF-8 bytes). */
    static juce::String percentEncode (const juce::String& text);

    /** The places searched for the local renderer, in order; the first existing file wins,
        else the bare name "auralith-headless" is looked up on the search path. */
    static juce::Array<juce::File> getLocalRendererCandidates();
    static juce::String findLocalRenderer();

    /** The submission body: width, height, fps, codec and crf, in that order. */
    static juce::String buildSubmissionBody (const CloudRenderJobRequest& request);

    static constexpr int submitTimeoutMs = 3000;
    static constexpr int uploadTimeoutMs = 30000;
    static constexpr int pollTimeoutMs = 5000;
    static constexpr int downloadTimeoutMs = 60000;
    /** The longest answer read from the service or the upload store (they answer small JSON).
        Downloads go to a file and have no such limit. */
    static constexpr size_t maxAnswerBytes = 1 << 20;
    /** How long a stopped renderer gets to clean up after SIGTERM before it is killed. */
    static constexpr int workerStopGraceMs = 5000;
    /** A service job fails when no poll got a status answer for this long. */
    static constexpr int serviceSilenceLimitMs = 25000;

    static constexpr const char* noRendererMessage = "No answer from the render service, and auralith-headless was not found to render here";

private:
    juce::int64 now() const;
    void stopWorker();
    juce::String readWorkerOutput (bool untilEnd);
    bool pollServiceJob (const juce::String& jobId, CloudJobStatus& status);
    bool pollLocalWorker (CloudJobStatus& status);

    ProcessLauncher& launcher;
    Clock clock;

    std::unique_ptr<Subprocess> worker;
    juce::MemoryOutputStream workerOutput; // all the renderer printed (up to maxKeptWorkerOutput)
    static constexpr size_t maxKeptWorkerOutput = 1 << 20;
    juce::File localOutputFile;
    float progress = 0.0f;
    juce::int64 submitTimeMs = 0;
    juce::int64 lastServiceAnswerMs = 0;  // submission or last poll that got a status answer
    bool offlineMode = false;
    juce::String fallbackReason;
    juce::String serviceAddress;

    // The end of an offline job, repeated by later polls once the renderer is gone.
    bool localJobEnded = false;
    CloudJobStatus localJobResult;

    JUCE_DECLARE_NON_COPYABLE (CloudRenderClient)
};
} // namespace gwk

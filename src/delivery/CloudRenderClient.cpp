// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/CloudRenderClient.h"

#include "shared/JsonParsing.h"

#include <algorithm>
#include <csignal>
#include <cstring>

namespace gwk
{
namespace
{
// curl may speak only these protocols, also after a redirect.
const juce::StringArray curlSafetyArguments { "--proto", "=http,https", "--proto-redir", "=http,https" };

/** True for a JSON object (the framework's variant also counts arrays as objects). */
bool isJsonObject (const juce::var& v)
{
    return v.isObject() && ! v.isArray() && v.getDynamicObject() != nullptr;
}

/** The answer's job id as text, when it is one the status polls can name: a non-blank string
    or a whole number. */
juce::String usableJobId (const juce::var& answer)
{
    const auto id = answer.getProperty ("jobId", {});
    if (! (id.isString() || id.isInt() || id.isInt64()))
        return {};
    const auto text = id.toString();
    return text.trim().isEmpty() ? juce::String() : text;
}

juce::String upperStatusText (const juce::var& answer)
{
    return answer.getProperty ("status", {}).toString().trim().toUpperCase();
}

/** curl is run to its end (or killed) on the calling thread, which so outlives it: tied to that
    thread, it goes with the studio even when the studio is killed outright. */
ProcessOptions curlOptions()
{
    auto options = ProcessOptions::captureOutput();
    options.parentDeathSignal = SIGKILL;
    return options;
}

/** The first line holding one of the renderer's error markers, trimmed; empty when none does. */
juce::String findErrorLine (const juce::String& output)
{
    juce::StringArray lines;
    lines.addLines (output);
    for (const auto& line : lines)
        if (line.contains ("[ERROR]") || line.contains ("Error") || line.contains ("failed"))
            return line.trim();
    return {};
}
} // namespace

CloudRenderClient::CloudRenderClient (ProcessLauncher& l, Clock c) : launcher (l), clock (std::move (c)) {}

CloudRenderClient::~CloudRenderClient() { stopWorker(); }

juce::int64 CloudRenderClient::now() const
{
    return clock ? clock() : juce::Time::currentTimeMillis();
}

void CloudRenderClient::stopWorker()
{
    if (worker == nullptr)
        return;

    // Asked first, so the renderer can stop its encoder and remove its partial file; killed
    // (and reaped) when it does not end in time: no renderer left writing, no zombie.
    // Only a real child gets the signal (a test double's id names no child of ours).
    if (dynamic_cast<ProcessRunner*> (worker.get()) != nullptr && worker->isRunning() && worker->getProcessId() > 0)
    {
        ::kill (worker->getProcessId(), SIGTERM);
        worker->waitForExit (workerStopGraceMs);
    }
    worker->kill();
    worker.reset();
}

bool CloudRenderClient::isAcceptedServiceAddress (const juce::String& address)
{
    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || c == '\\')
            return false;
    }

    const auto lower = address.toLowerCase();
    int schemeLength = 0;
    if (lower.startsWith ("http://"))
        schemeLength = 7;
    else if (lower.startsWith ("https://"))
        schemeLength = 8;
    else
        return false;

    const auto rest = address.substring (schemeLength);
    const int authorityEnd = [&rest] {
        int end = rest.length();
        for (auto sep : { '/', '?', '#' })
        {
            const int i = rest.indexOfChar (sep);
            if (i >= 0)
                end = std::min (end, i);
        }
        return end;
    }();
    auto host = rest.substring (0, authorityEnd).fromLastOccurrenceOf ("@", false, false);
    if (host.startsWithChar ('['))
        host = host.upToFirstOccurrenceOf ("]", false, false).substring (1);
    else
        host = host.upToFirstOccurrenceOf (":", false, false);
    return host.isNotEmpty();
}

juce::String CloudRenderClient::percentEncode (const juce::String& text)
{
    juce::String result;
    const auto utf8 = text.toStdString();
    for (const unsigned char c : utf8)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~')
            result << (char) c;
        else
            result << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return result;
}

juce::String CloudRenderClient::buildSubmissionBody (const CloudRenderJobRequest& request)
{
    auto* object = new juce::DynamicObject(); // keeps members in insertion order
    object->setProperty ("width", request.width);
    object->setProperty ("height", request.height);
    object->setProperty ("fps", request.fps);
    object->setProperty ("codec", request.codec);
    object->setProperty ("crf", request.crf);
    return juce::JSON::toString (juce::var (object), true);
}

juce::String CloudRenderClient::runHttpRequest (const juce::String& method, const juce::String& address,
                                                const juce::String& jsonBody, int timeoutMs, bool httpErrorsFail,
                                                juce::String* whyNoAnswer)
{
    const auto tell = [whyNoAnswer] (const juce::String& why) {
        if (whyNoAnswer != nullptr)
            *whyNoAnswer = why;
    };
    if (! isAcceptedServiceAddress (address))
    {
        tell ("its address is not an http or https address");
        return {};
    }

    juce::StringArray args { "curl", "-s" };
    if (httpErrorsFail)
        args.add ("--fail");
    args.addArray (curlSafetyArguments);
    args.addArray ({ "-X", method });
    if (jsonBody.isNotEmpty())
        args.addArray ({ "-H", "Content-Type: application/json", "-d", jsonBody });
    // Asked why, curl ends what it prints with the status the service answered (000: none).
    static constexpr const char* statusMarker = "\n@auralith-http-status=";
    if (whyNoAnswer != nullptr)
        args.addArray ({ "--write-out", juce::String (statusMarker) + "%{http_code}" });
    args.addArray ({ "--max-time", juce::String (std::max (1, timeoutMs / 1000)), "--url", address });

    // A body cut off in transfer, an over-long one or a failed request is no answer at all.
    auto options = curlOptions();
    options.maxCapturedBytes = maxAnswerBytes + 64;
    const auto run = runAndCapture (launcher, args, options, timeoutMs);
    auto text = run.getOutputText();
    juce::String httpStatus;
    if (whyNoAnswer != nullptr)
        if (const int marker = text.lastIndexOf (statusMarker); marker >= 0)
        {
            httpStatus = text.substring (marker + (int) std::strlen (statusMarker)).trim();
            text = text.substring (0, marker);
        }

    if (run.succeeded() && (size_t) text.getNumBytesAsUTF8() <= maxAnswerBytes)
        return text;

    if (! run.started)
        tell ("curl could not be started: " + run.errorText);
    else if (run.timedOut)
        tell ("no answer within " + juce::String (std::max (1, timeoutMs / 1000)) + " s");
    else if (run.outputTooLarge || (size_t) text.getNumBytesAsUTF8() > maxAnswerBytes)
        tell ("its answer was longer than " + juce::String ((int) (maxAnswerBytes >> 20)) + " MB");
    else if (httpStatus.getIntValue() >= 400)
        tell ("it answered with HTTP status " + httpStatus);
    else if (httpStatus.getIntValue() > 0)
        tell ("its answer was cut off (curl " + run.status.describe() + ")");
    else
        tell ("no answer (curl " + run.status.describe() + ")");
    return {};
}

bool CloudRenderClient::uploadFileToS3 (const juce::String& address, const juce::File& file)
{
    if (! file.existsAsFile() || ! isAcceptedServiceAddress (address))
        return false;

    // An error status from the store is a failed upload; its answer is not used, only bounded.
    // The pre-signed address is a secret: it reaches curl as a line of its configuration on its
    // standard input, not in the argument list, which every local user can read.
    juce::StringArray args { "curl", "-s", "--fail" };
    args.addArray (curlSafetyArguments);
    args.addArray ({ "-X", "PUT", "--upload-file", file.getFullPathName(), "--config", "-" });
    auto options = curlOptions();
    options.maxCapturedBytes = maxAnswerBytes;
    options.writableInput = true;
    options.inputText = "url = \"" + address.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"\n";
    return runAndCapture (launcher, args, options, uploadTimeoutMs).succeeded();
}

bool CloudRenderClient::downloadDeliverable (const juce::String& address, const juce::File& destination)
{
    if (! isAcceptedServiceAddress (address) || ! destination.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::StringArray args { "curl", "-s" };
    args.addArray (curlSafetyArguments);
    args.addArray ({ "-o", destination.getFullPathName(), "--url", address });
    return runAndCapture (launcher, args, curlOptions(), downloadTimeoutMs).succeeded()
           && destination.existsAsFile();
}

juce::Array<juce::File> CloudRenderClient::getLocalRendererCandidates()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto ownFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    return { home.getChildFile (".local/bin/auralith-headless"),
             ownFolder.getChildFile ("AuralithStudio_Headless"),
             ownFolder.getParentDirectory().getChildFile ("AuralithStudio_Headless"),
             juce::File ("/usr/local/bin/auralith-headless") };
}

juce::String CloudRenderClient::findLocalRenderer()
{
    for (const auto& candidate : getLocalRendererCandidates())
        if (candidate.existsAsFile())
            return candidate.getFullPathName();
    return "auralith-headless";
}

bool CloudRenderClient::submitJob (const CloudRenderJobRequest& request, CloudJobStatus& status)
{
    stopWorker();
    localJobEnded = false;

    // A new job: nothing of the previous one (its video, its address) may be shown as this one's.
    status.jobId = {};
    status.progress = 0.0f;
    status.downloadUrl = {};
    status.localOutputPath = {};

    if (! request.projectFile.existsAsFile())
    {
        status.state = CloudJobState::Failed;
        status.message = "Project file does not exist";
        return false;
    }

    status.state = CloudJobState::Connecting;
    status.message = "Connecting to the render service...";
    serviceAddress = request.apiBase;

    // The service took the job when it answered with a success status, a JSON object and a job
    // id to poll, and every upload it asked for went through; anything less renders here.
    juce::String whyNot;
    const auto answerText = runHttpRequest ("POST", request.apiBase + "/submit", buildSubmissionBody (request),
                                            submitTimeoutMs, true, &whyNot);
    const auto answer = parseJson (answerText);
    const auto jobId = isJsonObject (answer) ? usableJobId (answer) : juce::String();
    if (whyNot.isEmpty() && ! isJsonObject (answer))
        whyNot = "its answer was not a JSON object";
    else if (whyNot.isEmpty() && jobId.isEmpty())
        whyNot = "its answer held no job id";
    bool uploadsDone = true;
    juce::StringArray refused;

    if (jobId.isNotEmpty())
    {
        const auto uploads = answer.getProperty ("uploadUrls", {});
        if (isJsonObject (uploads))
        {
            const auto upload = [&] (const char* which, const juce::File& file, const char* message) {
                const auto address = uploads.getProperty (which, {}).toString();
                if (address.isEmpty() || ! uploadsDone)
                    return;
                if (! isAcceptedServiceAddress (address))
                {
                    refused.add (which);
                    return;
                }
                status.message = message;
                uploadsDone = uploadFileToS3 (address, file);
                if (! uploadsDone)
                    whyNot = juce::String ("the upload of the ") + which + " failed";
            };
            upload ("project", request.projectFile, "Uploading the project file to the render service...");
            if (request.audioFile.existsAsFile())
                upload ("audio", request.audioFile, "Uploading the audio stem to the render service...");
        }
    }

    if (jobId.isNotEmpty() && uploadsDone)
    {
        offlineMode = false;
        fallbackReason = {};
        submitTimeMs = now();
        lastServiceAnswerMs = submitTimeMs;
        status.jobId = jobId;
        status.state = CloudJobState::Queued;
        status.message = "The render service took the job.";
        if (! refused.isEmpty())
            status.message << " Skipped the " << refused.joinIntoString (" and ")
                           << " upload: the service's address is not an http or https address.";
        return true;
    }

    // No usable answer: render on this machine.
    offlineMode = true;
    fallbackReason = whyNot;
    status.jobId = "local_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).substring (0, 8);
    progress = 0.05f;
    submitTimeMs = now();

    localOutputFile = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("Videos")
                          .getChildFile ("Auralith_Export_" + status.jobId + ".mp4"); // rendered here, and named so
    localOutputFile.getParentDirectory().createDirectory();

    juce::StringArray args { findLocalRenderer(), "--project", request.projectFile.getFullPathName() };
    if (request.audioFile.existsAsFile())
        args.addArray ({ "--audio", request.audioFile.getFullPathName() });
    args.addArray ({ "--output", localOutputFile.getFullPathName(), "--width", juce::String (request.width),
                     "--height", juce::String (request.height), "--fps", juce::String (request.fps), "--codec",
                     "libx264", "--crf", juce::String (request.crf) });

    juce::String startError;
    workerOutput.reset();
    // The renderer is started on the thread that owns this client and stopped by it before the
    // client goes, so that thread outlives it. Tied to it, the renderer is asked to stop when the
    // studio is killed outright; SIGTERM lets it end its encoder and remove its temporary files.
    auto options = ProcessOptions::captureOutputAndErrors();
    options.parentDeathSignal = SIGTERM;
    worker = launcher.launch (args, options, startError);
    status.progress = 0.05f;

    if (worker == nullptr)
    {
        // Neither the service nor a renderer: the job cannot run, and must not look as if it did.
        status.state = CloudJobState::Failed;
        status.message = noRendererMessage;
        localJobEnded = true;
        localJobResult = status;
        return false;
    }

    status.state = CloudJobState::Rendering;
    status.message = "The render service did not take the job (" + fallbackReason
                     + "): rendering on this machine with auralith-headless (job " + status.jobId + ")...";
    return true;
}

juce::String CloudRenderClient::readWorkerOutput (bool untilEnd)
{
    juce::MemoryOutputStream text;
    char buffer[4096];
    // Once the renderer has ended its output is read to the end, but never for longer than a
    // moment (a child of the renderer could still hold the pipe open).
    const auto deadline = juce::Time::getMillisecondCounter() + 500;
    for (;;)
    {
        const int n = worker->readOutput (buffer, (int) sizeof (buffer));
        if (n > 0)
        {
            text.write (buffer, (size_t) n);
            continue;
        }
        if (! untilEnd || worker->hasOutputEnded())
            break;
        const auto nowMs = juce::Time::getMillisecondCounter();
        if (nowMs >= deadline || ! worker->waitForOutput ((int) (deadline - nowMs)))
            break;
    }
    // Everything the renderer printed is kept for the error search at its end: an error line
    // that arrived at an earlier poll must not be lost.
    if (workerOutput.getDataSize() < maxKeptWorkerOutput)
        workerOutput.write (text.getData(), std::min (text.getDataSize(), maxKeptWorkerOutput - workerOutput.getDataSize()));
    return text.toString();
}

bool CloudRenderClient::pollServiceJob (const juce::String& jobId, CloudJobStatus& status)
{
    const auto answer = parseJson (
        runHttpRequest ("GET", serviceAddress + "/status?jobId=" + percentEncode (jobId), {}, pollTimeoutMs));
    const auto state = isJsonObject (answer) ? upperStatusText (answer) : juce::String();

    if (state == "COMPLETED")
    {
        status.state = CloudJobState::Completed;
        status.progress = 1.0f;
        status.downloadUrl = answer.getProperty ("downloadUrl", {}).toString();
        status.message = "The render service reports the job completed.";
        return true;
    }
    if (state == "PROCESSING" || state == "RENDERING")
    {
        lastServiceAnswerMs = now();
        status.state = CloudJobState::Rendering;
        status.progress = 0.5f;
        status.message = "The render service is rendering the job...";
        return true;
    }
    if (state == "FAILED")
    {
        status.state = CloudJobState::Failed;
        status.message = "The render service reports the job failed.";
        return false;
    }

    // Any other status ("QUEUED", ...) still shows the service knows the job; only a service
    // that gives no status at all for a while fails it.
    if (state.isNotEmpty())
        lastServiceAnswerMs = now();
    else if (now() - lastServiceAnswerMs > serviceSilenceLimitMs)
    {
        status.state = CloudJobState::Failed;
        status.message = "The render service stopped answering.";
        return false;
    }
    status.state = CloudJobState::Rendering;
    status.progress = 0.5f;
    status.message = "Waiting for the render service...";
    return true;
}

bool CloudRenderClient::pollLocalWorker (CloudJobStatus& status)
{
    if (worker->isRunning())
    {
        const auto text = readWorkerOutput (false);
        const int marker = text.lastIndexOf ("[PROGRESS]");
        if (marker >= 0)
        {
            const int valueStart = marker + (int) std::strlen ("[PROGRESS]");
            const int percent = text.indexOfChar (valueStart, '%');
            if (percent >= 0)
            {
                const int value = text.substring (valueStart, percent).trim().getIntValue();
                if (value >= 1 && value <= 100)
                    progress = (float) value / 100.0f;
            }
        }
        progress = std::min (progress + 0.02f, 0.96f);
        status.state = CloudJobState::Rendering;
        status.progress = progress;
        status.message = "Rendering on this machine with auralith-headless: " + juce::String ((int) (progress * 100.0f)) + "%...";
        if (fallbackReason.isNotEmpty())
            status.message << " (the render service did not take the job: " << fallbackReason << ")";
        return true;
    }

    readWorkerOutput (true);
    const auto text = workerOutput.toString();
    const auto exit = worker->getExitStatus();
    worker.reset();
    localJobEnded = true;

    if (exit.succeeded() && localOutputFile.existsAsFile() && localOutputFile.getSize() > 100)
    {
        status.state = CloudJobState::Completed;
        status.progress = 1.0f;
        status.localOutputPath = localOutputFile.getFullPathName();
        status.message = "Rendered on this machine with auralith-headless. Saved to: " + localOutputFile.getFileName();
        localJobResult = status;
        return true;
    }

    status.state = CloudJobState::Failed;
    status.message = "The render on this machine (auralith-headless) failed";
    if (text.isNotEmpty())
        if (const auto line = findErrorLine (text); line.isNotEmpty())
            status.message << ": " << line;
    if (! status.message.containsChar (':'))
        status.message << " (exit code " << exit.getShellStyleCode() << ")";
    localJobResult = status;
    return false;
}

bool CloudRenderClient::pollJobStatus (const juce::String& jobId, CloudJobStatus& status)
{
    status.jobId = jobId;

    if (! offlineMode)
        return pollServiceJob (jobId, status);

    if (worker != nullptr)
        return pollLocalWorker (status);

    if (localJobEnded)
    {
        // The local job is over (finished, failed, cancelled or never started): keep saying so.
        const auto id = status.jobId;
        status = localJobResult;
        status.jobId = id;
        return status.state != CloudJobState::Failed;
    }

    status.state = CloudJobState::Failed;
    status.message = noRendererMessage;
    return false;
}

void CloudRenderClient::cancel()
{
    if (worker == nullptr)
        return;
    stopWorker();
    localJobEnded = true;
    localJobResult.state = CloudJobState::Failed;
    localJobResult.progress = progress;
    localJobResult.message = "Export cancelled.";
    localJobResult.localOutputPath = {};
}
} // namespace gwk

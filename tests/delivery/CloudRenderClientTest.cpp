// SPDX-License-Identifier: GPL-3.0-or-later
// The cloud render client against a loopback stand-in for the render service (real curl), and
// with small shell scripts standing in for the local headless renderer.
#include "delivery/CloudRenderClient.h"

#include "CloudTestSupport.h"
#include "LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using gwk::CloudJobState;
using gwk::CloudJobStatus;
using gwk::CloudRenderClient;
using gwk::CloudRenderJobRequest;
using gwk::test::LoopbackHttpServer;
using gwk::test::cloud::processExists;
using gwk::test::cloud::readPid;
using gwk::test::cloud::RecordingLauncher;
using gwk::test::cloud::waitUntil;
using gwk::test::cloud::writeShellScript;
using Response = LoopbackHttpServer::Response;

namespace
{
const juce::String submitPath = "/v1/render/submit";
const juce::String statusPath = "/v1/render/status";

/** A port on which nothing listens. */
int closedPort()
{
    // The number is read while the server still holds the port; leaving the function destroys the
    // server, and from then on a connection to that port is refused.
    LoopbackHttpServer gone (1, 1000);
    return gone.getPort();
}

// Holds a temporary user, a loopback service, a launcher that records what is started, and the
// client under test. The order of the members matters: they are destroyed in reverse, so the
// client goes first, while the clock it reads through `this`, the launcher it starts programs
// with, and the folders its renderer writes to still exist.
struct CloudClientTest : ::testing::Test
{
    gwk::test::cloud::TemporaryUser user;
    LoopbackHttpServer server;
    RecordingLauncher launcher;
    // The client's clock. It stands still unless a test adds to it, so the limit on the service's
    // silence can be tested to the millisecond without waiting.
    juce::int64 clockMs = 1000000;
    std::unique_ptr<CloudRenderClient> client =
        std::make_unique<CloudRenderClient> (launcher, [this] { return clockMs; });
    CloudRenderJobRequest request;
    CloudJobStatus status;

    CloudClientTest()
    {
        // The project file has to exist, or `submitJob` fails before it contacts the service. The
        // short texts in both files are what the upload test compares with the bodies the server
        // received.
        request.projectFile = user.root / "session.alproj";
        request.projectFile.replaceWithText ("<AuralithProject version=\"1.0\"/>");
        request.audioFile = user.root / "stem.wav";
        request.audioFile.replaceWithText ("RIFF-stem-bytes");
        request.width = 1920;
        request.height = 1080;
        request.fps = 30;
        // The service is sent this codec as it stands, while the local renderer is started with
        // libx264 in its place.
        request.codec = "hevc_nvenc";
        request.crf = 18;
        // The client appends "/submit" and "/status" to this base, which gives the two paths the
        // server is scripted for.
        request.apiBase = server.url ("/v1/render");
    }

    // The first place the client looks for a renderer, so a script written here is used even on a
    // machine that has a real one installed elsewhere.
    juce::File rendererScript() const { return user.localBin().getChildFile ("auralith-headless"); }

    /** A renderer that records its arguments and its id, then runs `body`. "$OUT" is its output path. */
    void installRenderer (const juce::String& body)
    {
        // The lines ahead of `body` write one argument per line to args.txt and the shell's
        // process id to pid.txt. The loop remembers the previous argument, so for "--output
        // /x/v.mp4" it reaches "/x/v.mp4" with `prev` at "--output" and stores it in OUT. All this
        // is done before `body` runs, so once `body` has created a marker file, args.txt and
        // pid.txt are complete.
        writeShellScript (rendererScript(),
                          "H=\"" + user.home.getFullPathName() + "\"\n"
                          "printf '%s\\n' \"$@\" > \"$H/args.txt\"\n"
                          "echo $$ > \"$H/pid.txt\"\n"
                          "OUT=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = --output ] && OUT=\"$a\"; prev=\"$a\"; done\n"
                          + body);
    }

    juce::File homeFile (const char* name) const { return user.home.getChildFile (name); }

    /** Polls until the job leaves Rendering (bounded). */
    bool pollUntilEnded (const juce::String& jobId, bool& lastResult)
    {
        // Each poll overwrites the fixture's `status`, and `lastResult` keeps what the last one
        // returned. A false return means that the wait ran out while the job was still rendering,
        // so callers assert it before they look at either.
        return waitUntil ([&] {
            lastResult = client->pollJobStatus (jobId, status);
            return status.state != CloudJobState::Rendering;
        });
    }

    std::vector<juce::StringArray> curlRuns() const { return launcher.launchesOf ("curl"); }
};

/** Every curl run is limited to http/https and gets its address after "--url", last. An upload
    gets the store's pre-signed address on its standard input instead ("--config -", last): no
    argument, which any local user can read, holds it. */
void expectSafeCurlArguments (const juce::StringArray& args)
{
    SCOPED_TRACE (args.joinIntoString (" "));
    // `indexOf` gives -1 for an option that is absent, and the next line would then read the first
    // argument, so the position is checked first. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    const int proto = args.indexOf ("--proto");
    ASSERT_GE (proto, 0);
    // The leading "=" makes curl allow just the listed protocols instead of adding them to its
    // defaults. The same list is needed for redirects, or an http answer could send curl on to
    // another protocol.
    EXPECT_EQ (args[proto + 1], "=http,https");
    const int redir = args.indexOf ("--proto-redir");
    ASSERT_GE (redir, 0);
    EXPECT_EQ (args[redir + 1], "=http,https");
    if (args.contains ("--upload-file"))
    {
        EXPECT_EQ (args[args.size() - 2], "--config");
        EXPECT_EQ (args[args.size() - 1], "-");
        EXPECT_FALSE (args.contains ("--url"));
        // Looks at every argument and not just the last ones, because the address must not appear
        // under some other option either.
        for (const auto& arg : args)
            EXPECT_FALSE (arg.containsIgnoreCase ("://")) << arg;
        return;
    }
    EXPECT_EQ (args[args.size() - 2], "--url");
    EXPECT_TRUE (CloudRenderClient::isAcceptedServiceAddress (args[args.size() - 1]));
}
} // namespace

TEST_F (CloudClientTest, ServiceJobSubmitsUploadsBothFilesAndPollsToCompletion)
{
    // The job id holds a space, a slash, a non-ASCII letter, "&" and "=", each of which has to be
    // encoded in the status request. The project's address already holds "%2F", which has to reach
    // the store unchanged and not be encoded a second time. The id is wrapped in
    // `CharPointer_UTF8` because a plain `const char*` is taken as ASCII by `juce::String`.
    server.script ("POST", submitPath,
                   { Response::json (juce::String (juce::CharPointer_UTF8 ("{\"jobId\": \"job 7/\xc3\xa4&x=1\", \"uploadUrls\": {\"project\": \""))
                                     + server.url ("/store/project?sig=a%2Fb") + "\", \"audio\": \""
                                     + server.url ("/store/audio") + "\"}}") });
    server.script ("PUT", "/store/project", { Response::json ("") });
    server.script ("PUT", "/store/audio", { Response::json ("") });
    // The answers are handed out in order, one for each poll: first PROCESSING, then the completed
    // job in lower case, which has to count as well.
    server.script ("GET", statusPath,
                   { Response::json ("{\"status\": \"PROCESSING\"}"),
                     Response::json ("{\"status\": \"completed\", \"downloadUrl\": \"https://files.example.invalid/v.mp4\"}") });

    ASSERT_TRUE (client->submitJob (request, status));
    EXPECT_EQ (status.state, CloudJobState::Queued);
    EXPECT_EQ (status.message, "The render service took the job.");
    EXPECT_EQ (status.jobId, juce::String (juce::CharPointer_UTF8 ("job 7/\xc3\xa4&x=1")));
    EXPECT_FALSE (client->isOfflineMode());

    // `submitJob` returns after both uploads are done, so the submission and the two PUT requests
    // are already recorded, in that order.
    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 3u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].target, submitPath);
    EXPECT_EQ (requests[0].headers["content-type"], "application/json");
    EXPECT_EQ (requests[0].bodyText(), "{\"width\": 1920, \"height\": 1080, \"fps\": 30, \"codec\": \"hevc_nvenc\", \"crf\": 18}");
    EXPECT_EQ (requests[1].method, "PUT");
    EXPECT_EQ (requests[1].target, "/store/project?sig=a%2Fb");
    // The uploaded bytes are compared with the file on disk, which shows that the body is the file
    // itself and not its name or a form around it.
    EXPECT_EQ (requests[1].bodyText(), request.projectFile.loadFileAsString());
    EXPECT_EQ (requests[2].method, "PUT");
    EXPECT_EQ (requests[2].target, "/store/audio");
    EXPECT_EQ (requests[2].bodyText(), request.audioFile.loadFileAsString());

    EXPECT_TRUE (client->pollJobStatus (status.jobId, status));
    EXPECT_EQ (status.state, CloudJobState::Rendering);
    // The answer held no figure for progress; the client reports one half while the service works
    // and 1.0 once it is completed.
    EXPECT_FLOAT_EQ (status.progress, 0.5f);
    EXPECT_EQ (status.message, "The render service is rendering the job...");

    EXPECT_TRUE (client->pollJobStatus (status.jobId, status));
    EXPECT_EQ (status.state, CloudJobState::Completed);
    EXPECT_FLOAT_EQ (status.progress, 1.0f);
    EXPECT_EQ (status.downloadUrl, "https://files.example.invalid/v.mp4");
    EXPECT_EQ (status.message, "The render service reports the job completed.");
    EXPECT_TRUE (status.localOutputPath.isEmpty());

    // The job id travels percent-encoded, so it cannot add query members or change the path.
    const auto polls = server.getRequests();
    // The three requests of the submission and one for each of the two polls.
    ASSERT_EQ (polls.size(), 5u);
    EXPECT_EQ (polls[3].method, "GET");
    // Encoded byte by byte: the space becomes %20, "/" %2F, the two UTF-8 bytes of the letter
    // %C3%A4, "&" %26 and "=" %3D. Left as they are, "&x=1" would be read as a second query
    // member.
    EXPECT_EQ (polls[3].target, statusPath + "?jobId=job%207%2F%C3%A4%26x%3D1");
    EXPECT_EQ (polls[3].body.getSize(), 0u);

    // Time limits: 3 s submission, 5 s polls; uploads carry no --max-time (the client waits 30 s).
    const auto runs = curlRuns();
    ASSERT_EQ (runs.size(), 5u);
    for (const auto& args : runs)
        expectSafeCurlArguments (args);
    // The runs are in the order of the requests: 0 is the submission, 1 and 2 the uploads, 3 and 4
    // the polls. If an option were absent, -1 + 1 would pick the first argument, the program's
    // name, and the comparison would fail.
    EXPECT_EQ (runs[0][runs[0].indexOf ("--max-time") + 1], "3");
    EXPECT_EQ (runs[0][runs[0].indexOf ("-X") + 1], "POST");
    EXPECT_EQ (runs[1][runs[1].indexOf ("--upload-file") + 1], request.projectFile.getFullPathName());
    EXPECT_EQ (runs[3][runs[3].indexOf ("--max-time") + 1], "5");
    EXPECT_EQ (runs[3][runs[3].indexOf ("-X") + 1], "GET");
    EXPECT_EQ (runs[3].indexOf ("-d"), -1);
    EXPECT_TRUE (launcher.launchesOf ("auralith-headless").empty());
}

TEST_F (CloudClientTest, AnswersWithAJobIdKeepTheJobOnTheServiceWhateverElseTheyHold)
{
    // Scripted once, though two of the cases upload to "/p": the server goes on giving the last
    // answer scripted for a path.
    server.script ("PUT", "/p", { Response::json ("") });
    server.script ("PUT", "/a", { Response::json ("") });
    struct Case
    {
        const char* name;
        Response answer;
        bool withAudio;
        juce::String expectedJobId;
        juce::StringArray expectedUploads; // paths PUT to
    };
    // A number is taken as a job id and turned into text. An upload list that is no object, an
    // empty address or an absent audio file just means one upload fewer: the job stays with the
    // service, and the message mentions no skipped upload.
    const Case cases[] = {
        { "numeric id, upload list not an object", Response::json ("{\"jobId\": 42, \"uploadUrls\": \"x\"}"), true, "42", {} },
        { "empty audio address", Response::json ("{\"jobId\": \"a\", \"uploadUrls\": {\"project\": \"" + server.url ("/p") + "\", \"audio\": \"\"}}"), true, "a", { "/p" } },
        { "no audio file", Response::json ("{\"jobId\": \"b\", \"uploadUrls\": {\"project\": \"" + server.url ("/p") + "\", \"audio\": \"" + server.url ("/a") + "\"}}"), false, "b", { "/p" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.script ("POST", submitPath, { c.answer });
        // The server's list grows through all the cases, so each one looks only at the requests
        // that came after this count.
        const auto before = server.getRequests().size();
        auto r = request;
        if (! c.withAudio)
            r.audioFile = juce::File();

        EXPECT_TRUE (client->submitJob (r, status));
        EXPECT_EQ (status.state, CloudJobState::Queued);
        EXPECT_EQ (status.message, "The render service took the job.");
        EXPECT_EQ (status.jobId, c.expectedJobId);
        EXPECT_FALSE (client->isOfflineMode());

        juce::StringArray uploads;
        const auto requests = server.getRequests();
        for (size_t i = before; i < requests.size(); ++i)
            if (requests[i].method == "PUT")
                uploads.add (requests[i].path());
        EXPECT_EQ (uploads, c.expectedUploads);
    }
    EXPECT_TRUE (launcher.launchesOf ("auralith-headless").empty());
}

TEST_F (CloudClientTest, AnythingButATakenJobFallsBackToTheLocalRenderer)
{
    // This renderer ends at once and writes no video. That does not matter here: the job is looked
    // at as `submitJob` leaves it, and a renderer's end is noticed by a later poll.
    installRenderer ("exit 0");
    // A taken job whose project goes to the scripted store. With an empty `audioAddress` the
    // project's upload is the only one, so a failure can come from nothing else.
    const auto withUploads = [&] (const juce::String& audioAddress) {
        return Response::json ("{\"jobId\": \"u\", \"uploadUrls\": {\"project\": \"" + server.url ("/store/project")
                               + "\", \"audio\": \"" + audioAddress + "\"}}");
    };
    struct Case
    {
        const char* name;
        const char* reason; // the start of what the client says about why the service was not used
        // Run just before the case's submission and not when the table is built, because each
        // script for the submit path replaces the one of the case before. The last three cases
        // script nothing: their address alone keeps the service from being used.
        std::function<void()> arrange;
        juce::String apiBase;
    };
    // The expected reasons are beginnings of the text, so those that end in "(curl exit code "
    // leave the number open. An HTTP error status is looked at before the body: the page sent with
    // 502 is reported by its status and not as bad JSON, and a job id sent with 500 does not
    // count. The body nested 50000 deep has to be turned down without exhausting the stack.
    const Case cases[] = {
        { "HTML page", "it answered with HTTP status 502", [&] { server.script ("POST", submitPath, { Response::html ("<html><body>502 Bad Gateway</body></html>", 502) }); }, request.apiBase },
        { "empty body", "its answer was not a JSON object", [&] { server.script ("POST", submitPath, { Response::json ("") }); }, request.apiBase },
        { "JSON array", "its answer was not a JSON object", [&] { server.script ("POST", submitPath, { Response::json ("[{\"jobId\": \"x\"}]") }); }, request.apiBase },
        { "JSON text", "its answer was not a JSON object", [&] { server.script ("POST", submitPath, { Response::json ("\"queued\"") }); }, request.apiBase },
        { "HTTP 500 with a job id", "it answered with HTTP status 500", [&] { server.script ("POST", submitPath, { Response::json ("{\"jobId\": \"j-500\"}", 500) }); }, request.apiBase },
        { "HTTP 500 with an error", "it answered with HTTP status 500", [&] { server.script ("POST", submitPath, { Response::json ("{\"error\": \"overloaded\"}", 500) }); }, request.apiBase },
        { "no job id", "its answer held no job id", [&] { server.script ("POST", submitPath, { Response::json ("{}") }); }, request.apiBase },
        { "blank job id", "its answer held no job id", [&] { server.script ("POST", submitPath, { Response::json ("{\"jobId\": \" \"}") }); }, request.apiBase },
        { "job id neither text nor number", "its answer held no job id", [&] { server.script ("POST", submitPath, { Response::json ("{\"jobId\": [\"a\"]}") }); }, request.apiBase },
        { "body cut off", "its answer was cut off (curl exit code ", [&] { server.script ("POST", submitPath, { Response::cutOff ("{\"jobId\": \"cut\"}") }); }, request.apiBase },
        { "nested 50000 deep", "its answer was not a JSON object", [&] { server.script ("POST", submitPath, { Response::json (juce::String::repeatedString ("[", 50000)) }); }, request.apiBase },
        { "project upload refused by the store", "the upload of the project failed", [&] {
              // The service did take this job and gave it an id, but without its project it cannot
              // render it, so a failed upload makes the client drop the service's job and render
              // here under an id of its own.
              server.script ("POST", submitPath, { withUploads ("") });
              server.script ("PUT", "/store/project", { Response::html ("denied", 403) });
          }, request.apiBase },
        { "project upload hung up", "the upload of the project failed", [&] {
              server.script ("POST", submitPath, { withUploads ("") });
              server.script ("PUT", "/store/project", { Response::hangUp() });
          }, request.apiBase },
        { "audio upload failed", "the upload of the audio failed", [&] {
              // The project's upload succeeds first, so the reason has to name the audio: one
              // failed upload of two is enough to fall back.
              server.script ("POST", submitPath, { withUploads (server.url ("/store/audio")) });
              server.script ("PUT", "/store/project", { Response::json ("") });
              server.script ("PUT", "/store/audio", { Response::json ("{\"error\": 1}", 500) });
          }, request.apiBase },
        { "connection closed", "no answer (curl exit code ", [&] { server.script ("POST", submitPath, { Response::hangUp() }); }, request.apiBase },
        { "answer after the time limit", "no answer", [&] { server.script ("POST", submitPath, { Response::delayed (120000, "{\"jobId\": \"late\"}") }); }, request.apiBase },
        { "nothing listening", "no answer (curl exit code ", [] {}, "http://127.0.0.1:" + juce::String (closedPort()) + "/v1/render" },
        { "file address", "its address is not an http or https address", [] {}, "file://" + (user.root / "endpoint").getFullPathName() },
        { "option-like address", "its address is not an http or https address", [] {}, "-o" + (user.root / "endpoint").getFullPathName() },
    };

    // One to eight lower-case hex digits, as a 32-bit number gives without padding. The prefix
    // tells an id made here from one the service gave.
    const std::regex jobIdPattern ("local_[0-9a-f]{1,8}");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();
        auto r = request;
        r.apiBase = c.apiBase;
        // The launcher keeps its record through all the cases, so the count is taken before the
        // submission. One more afterwards means that the renderer was started once, with no second
        // try.
        const auto renderersBefore = launcher.launchesOf (rendererScript().getFullPathName()).size();
        const auto startMs = juce::Time::getMillisecondCounter();

        EXPECT_TRUE (client->submitJob (r, status));
        EXPECT_TRUE (client->isOfflineMode());
        EXPECT_TRUE (std::regex_match (status.jobId.toStdString(), jobIdPattern)) << status.jobId;
        EXPECT_EQ (status.state, CloudJobState::Rendering);
        // The value a local job starts with; each poll of a running renderer adds to it.
        EXPECT_FLOAT_EQ (status.progress, 0.05f);
        EXPECT_TRUE (client->getFallbackReason().startsWith (c.reason)) << client->getFallbackReason();
        EXPECT_EQ (status.message, "The render service did not take the job (" + client->getFallbackReason()
                                       + "): rendering on this machine with auralith-headless (job " + status.jobId + ")...");
        EXPECT_EQ (launcher.launchesOf (rendererScript().getFullPathName()).size(), renderersBefore + 1);
        // Named for where it was rendered.
        EXPECT_EQ (client->getLocalOutputFile(), user.videos().getChildFile ("Auralith_Export_" + status.jobId + ".mp4"));
        EXPECT_TRUE (user.videos().isDirectory());
        // The submission keeps its 3 s limit (a hang guard: an answer that comes late comes two
        // minutes late, and a submission without its limit would wait for it).
        EXPECT_LT (juce::Time::getMillisecondCounter() - startMs, 60000u);
    }

    // Refused addresses never reached curl, and wrote nothing.
    EXPECT_FALSE ((user.root / "endpoint").exists());
    // The client appends "/submit" to its base address, so had curl been given one of these, the
    // output could have landed at either path.
    EXPECT_FALSE ((user.root / "endpoint/submit").exists());
    for (const auto& args : curlRuns())
        expectSafeCurlArguments (args);
}

TEST_F (CloudClientTest, HostileUploadAddressesAreSkippedAndWriteNothing)
{
    // Both paths lie in the temporary user's folder and do not exist yet, so their mere existence
    // afterwards would show that an address was acted on.
    const auto fileTarget = user.root / "stolen-by-file-url";
    const auto optionTarget = user.root / "written-by-option";
    // Two answers for two submissions. In the first, neither address is http or https: one is a
    // file address, the other begins like a curl option. In the second only the project's is
    // refused, with ftp, so the audio's upload has to go ahead all the same.
    server.script ("POST", submitPath,
                   { Response::json ("{\"jobId\": \"j\", \"uploadUrls\": {\"project\": \"file://" + fileTarget.getFullPathName()
                                     + "\", \"audio\": \"-o" + optionTarget.getFullPathName() + "\"}}"),
                     Response::json ("{\"jobId\": \"k\", \"uploadUrls\": {\"project\": \"ftp://127.0.0.1:"
                                     + juce::String (server.getPort()) + "/p\", \"audio\": \"" + server.url ("/a") + "\"}}") });

    server.script ("PUT", "/a", { Response::json ("") });

    EXPECT_TRUE (client->submitJob (request, status));
    // A refused address does not cost the job its place on the service: the upload is left out and
    // the message says so. An upload that was tried and failed is treated differently and sends
    // the job to the local renderer.
    EXPECT_EQ (status.state, CloudJobState::Queued);
    EXPECT_EQ (status.message, "The render service took the job. Skipped the project and audio upload: the "
                               "service's address is not an http or https address.");

    EXPECT_TRUE (client->submitJob (request, status));
    EXPECT_EQ (status.message, "The render service took the job. Skipped the project upload: the service's "
                               "address is not an http or https address.");

    EXPECT_FALSE (fileTarget.exists());
    EXPECT_FALSE (optionTarget.exists());
    // From the second submission only. The first one offered no usable address, so it uploaded
    // nothing.
    EXPECT_EQ (server.countRequests ("PUT", "/a"), 1);
    const auto runs = curlRuns();
    ASSERT_EQ (runs.size(), 3u); // two submissions, one upload
    for (const auto& args : runs)
        expectSafeCurlArguments (args);

    // The same holds for direct calls.
    EXPECT_FALSE (client->uploadFileToS3 ("file://" + fileTarget.getFullPathName(), request.projectFile));
    EXPECT_FALSE (client->uploadFileToS3 ("-o" + optionTarget.getFullPathName(), request.projectFile));
    EXPECT_FALSE (client->downloadDeliverable ("file://" + request.projectFile.getFullPathName(), fileTarget));
    // Here the address is acceptable but the file to send does not exist, which has to be noticed
    // before curl is started.
    EXPECT_FALSE (client->uploadFileToS3 (server.url ("/missing"), user.root / "no-such-file"));
    // Still the three runs from the submissions: none of the four direct calls got as far as
    // starting curl.
    EXPECT_EQ (curlRuns().size(), 3u);
    EXPECT_FALSE (fileTarget.exists());
    EXPECT_FALSE (optionTarget.exists());
}

TEST_F (CloudClientTest, EndlessAnswersAreCutOffAtTheAnswerLimit)
{
    // Far less than what the peer could push through the loopback within the time limits, far
    // more than the limit plus what the sockets and the pipe hold.
    const juce::int64 bound = 64 << 20;
    installRenderer ("exit 0");

    // The answer opens a JSON text that never ends, so no amount of reading would complete it. The
    // client has to stop by itself, and what it has by then is no usable answer, which leads to
    // the local renderer.
    server.script ("POST", submitPath, { Response::endlessAfter ("{\"jobId\": \"") });
    EXPECT_TRUE (client->submitJob (request, status));
    EXPECT_TRUE (client->isOfflineMode());
    EXPECT_LT (server.getLastBodyBytesSent(), bound);
    // More than the limit was sent, so the client did read up to it. Without this check a
    // connection that broke early would pass the upper bound as well.
    EXPECT_GT (server.getLastBodyBytesSent(), (juce::int64) CloudRenderClient::maxAnswerBytes);

    server.script ("POST", submitPath, { Response::json ("{\"jobId\": \"e\"}") });
    server.script ("GET", statusPath, { Response::endlessAfter ("{\"status\": \"") });
    ASSERT_TRUE (client->submitJob (request, status));
    ASSERT_FALSE (client->isOfflineMode());
    // The same cut during a poll does not fail the job and starts no local render: it counts as a
    // poll without a status, and the client goes on waiting.
    EXPECT_TRUE (client->pollJobStatus ("e", status));
    EXPECT_EQ (status.message, "Waiting for the render service...");
    EXPECT_LT (server.getLastBodyBytesSent(), bound);

    // The limit is on what is read, not on a body that fits.
    const auto fits = "{\"status\": \"COMPLETED\", \"pad\": \"" + juce::String::repeatedString ("x", 900000) + "\"}";
    server.script ("GET", statusPath, { Response::json (fits) });
    EXPECT_TRUE (client->pollJobStatus ("e", status));
    EXPECT_EQ (status.state, CloudJobState::Completed);
}

TEST (CloudServiceAddress, OnlyAbsoluteHttpAddressesAreAccepted)
{
    struct Case { const char* address; bool accepted; };
    const Case cases[] = {
        { "https://render.example.com/v1/render", true },
        { "http://127.0.0.1:8080/v1/render/status?jobId=x", true },
        { "HTTPS://Render.Example.com", true },
        { "http://user@[::1]:9/x", true },
        { "file:///etc/passwd", false },
        { "-o/tmp/x", false },
        { "ftp://127.0.0.1/x", false },
        { "http://", false },
        { "http:///path", false },
        { "https://:443/x", false },
        { "http://host/with space", false },
        { "http://host/\nx", false },
        { " http://host/", false },
        { "gopher://host/", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (CloudRenderClient::isAcceptedServiceAddress (c.address), c.accepted) << c.address;

    EXPECT_TRUE (juce::String (gwk::kDefaultCloudServiceAddress).startsWith ("https://"));
    // The top-level domain "invalid" is reserved and does not resolve, so the built-in address
    // names no real host.
    EXPECT_TRUE (juce::String (gwk::kDefaultCloudServiceAddress).endsWith (".invalid/v1/render"));
    // Letters, digits and "-._~" stay as they are. A space becomes %20 and not "+", and the
    // percent sign itself is encoded too, so text that is already encoded would be encoded again.
    EXPECT_EQ (CloudRenderClient::percentEncode ("aZ09-._~ /?&=%"), "aZ09-._~%20%2F%3F%26%3D%25");
}

TEST_F (CloudClientTest, StatusAnswersMapToStatesAsGiven)
{
    // `result` is what the poll returns: false just for a failed job, true while it is waiting,
    // rendering or completed. `progress` is what has to be left of the 0.5 set before each poll.
    struct Case
    {
        const char* name;
        Response answer;
        CloudJobState state;
        float progress;
        const char* message;
        bool result;
    };
    // An answer the client cannot use, be it HTML, cut off, without a status or nested too deep,
    // leaves the job waiting and does not fail it. A cut-off COMPLETED is not believed. FAILED
    // counts even with HTTP status 404, whereas a submission's body is ignored when the status is
    // an error. The last case completes a job that was reported failed just before, so the client
    // asks the service again at each poll.
    const Case cases[] = {
        { "processing", Response::json ("{\"status\": \"PROCESSING\"}"), CloudJobState::Rendering, 0.5f, "The render service is rendering the job...", true },
        { "rendering, lower case", Response::json ("{\"status\": \"rendering\"}"), CloudJobState::Rendering, 0.5f, "The render service is rendering the job...", true },
        { "queued", Response::json ("{\"status\": \"QUEUED\"}"), CloudJobState::Rendering, 0.5f, "Waiting for the render service...", true },
        { "not JSON", Response::html ("<h1>gateway</h1>"), CloudJobState::Rendering, 0.5f, "Waiting for the render service...", true },
        { "no status", Response::json ("{\"progress\": 3}"), CloudJobState::Rendering, 0.5f, "Waiting for the render service...", true },
        { "cut off", Response::cutOff ("{\"status\": \"COMPLETED\"}"), CloudJobState::Rendering, 0.5f, "Waiting for the render service...", true },
        { "nested 150000 deep", Response::json (juce::String::repeatedString ("{\"a\":", 150000)), CloudJobState::Rendering, 0.5f, "Waiting for the render service...", true },
        { "failed", Response::json ("{\"status\": \"FAILED\"}"), CloudJobState::Failed, 0.5f, "The render service reports the job failed.", false },
        { "failed, with an error status", Response::json ("{\"status\": \"FAILED\"}", 404), CloudJobState::Failed, 0.5f, "The render service reports the job failed.", false },
        { "completed, lower case", Response::json ("{\"status\": \"completed\"}"), CloudJobState::Completed, 1.0f, "The render service reports the job completed.", true },
    };

    server.script ("POST", submitPath, { Response::json ("{\"jobId\": \"m\"}") });
    ASSERT_TRUE (client->submitJob (request, status));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.script ("GET", statusPath, { c.answer });
        // Set again for each case, so that the value after the poll shows what this answer did and
        // not what an earlier one left.
        status.progress = 0.5f;
        EXPECT_EQ (client->pollJobStatus ("m", status), c.result);
        EXPECT_EQ (status.jobId, "m");
        EXPECT_EQ (status.state, c.state);
        EXPECT_FLOAT_EQ (status.progress, c.progress);
        EXPECT_EQ (status.message, c.message);
    }
}

TEST_F (CloudClientTest, ServiceSilenceFailsTheJobOnlyAfterTwentyFiveSecondsWithoutAStatus)
{
    server.script ("POST", submitPath, { Response::json ("{\"jobId\": \"slow\"}") });
    ASSERT_TRUE (client->submitJob (request, status));
    // One answer for each poll, in order. The first four belong to the first job: no status,
    // QUEUED, and twice no status. The last two belong to the job submitted again below:
    // PROCESSING, then no status.
    server.script ("GET", statusPath,
                   { Response::html ("busy"), Response::json ("{\"status\": \"QUEUED\"}"), Response::html ("busy"),
                     Response::html ("busy"), Response::json ("{\"status\": \"PROCESSING\"}"), Response::html ("busy") });

    struct Step { juce::int64 advanceMs; bool result; CloudJobState state; };
    // The advances add up. After the submission at 0 s the polls come at 20 s, 24 s, 49 s and
    // 49.001 s. The QUEUED answer at 24 s restarts the measure, so the poll at 49 s is exactly
    // 25000 ms after it and still within the limit; one millisecond more is over it.
    const Step steps[] = {
        { 20000, true, CloudJobState::Rendering },  // no status yet, 20 s after the submission
        { 4000, true, CloudJobState::Rendering },   // QUEUED at 24 s: the service knows the job
        { 25000, true, CloudJobState::Rendering },  // 25 s after the last status: not yet over
        { 1, false, CloudJobState::Failed },        // past 25 s without a status
    };
    for (const auto& s : steps)
    {
        clockMs += s.advanceMs;
        EXPECT_EQ (client->pollJobStatus ("slow", status), s.result);
        EXPECT_EQ (status.state, s.state);
    }
    EXPECT_EQ (status.message, "The render service stopped answering.");

    // A PROCESSING answer also counts; silence is measured from it.
    ASSERT_TRUE (client->submitJob (request, status));
    // 24 s and again 24 s make 48 s since the submission, well over the limit. The job is still
    // waited for because the PROCESSING answer lies in between, and neither stretch alone reaches
    // 25 s.
    clockMs += 24000;
    EXPECT_TRUE (client->pollJobStatus ("slow", status)); // PROCESSING
    clockMs += 24000;
    EXPECT_TRUE (client->pollJobStatus ("slow", status)); // busy, 24 s after it
    EXPECT_EQ (status.message, "Waiting for the render service...");
}

TEST_F (CloudClientTest, LocalRendererGetsItsArgumentsAndReportsProgressThenTheVideo)
{
    // The script stops at two known points. It creates "printed" after its progress lines, so a
    // poll made after that finds both of them, and it then waits for "go", so it is sure to be
    // running during the polls before that. The 400 bytes stand for the video; the client looks at
    // the file's size and turns down one of 50 bytes.
    installRenderer ("echo 'starting'\n"
                     "echo '[PROGRESS] 12%'\n"
                     "echo 'frame 3 [PROGRESS] 42 % done'\n"
                     "touch \"$H/printed\"\n"
                     "while [ ! -f \"$H/go\" ]; do sleep 0.01; done\n"
                     "head -c 400 /dev/zero > \"$OUT\"\n"
                     "echo '[PROGRESS] 100%'\n"
                     "exit 0");
    // A page instead of JSON: the service does not take the job, and this reason is repeated in
    // the progress messages below.
    server.script ("POST", submitPath, { Response::html ("<html>down</html>") });

    ASSERT_TRUE (client->submitJob (request, status));
    // Copied because `status` is overwritten by the polls. The output's path is also taken now,
    // while this job is the client's current one.
    const auto jobId = status.jobId;
    const auto output = client->getLocalOutputFile();

    ASSERT_TRUE (waitUntil ([&] { return homeFile ("printed").exists(); }));
    EXPECT_TRUE (client->pollJobStatus (jobId, status));
    EXPECT_EQ (status.state, CloudJobState::Rendering);
    EXPECT_FLOAT_EQ (status.progress, 0.44f); // the last "[PROGRESS]" (42 %) plus the poll's step
    EXPECT_EQ (status.message, "Rendering on this machine with auralith-headless: 44%... "
                               "(the render service did not take the job: its answer was not a JSON object)");

    EXPECT_TRUE (client->pollJobStatus (jobId, status)); // nothing new: only the step
    // The step is 0.02 for each poll: 0.42 from the renderer gave 0.44, and without a new line
    // this poll makes it 0.46.
    EXPECT_FLOAT_EQ (status.progress, 0.46f);

    // The order is checked along with the values. The codec is libx264 although the request asks
    // for hevc_nvenc; size, rate and crf are passed on as requested.
    const juce::StringArray expectedArgs { "--project", request.projectFile.getFullPathName(), "--audio",
                                           request.audioFile.getFullPathName(), "--output", output.getFullPathName(),
                                           "--width", "1920", "--height", "1080", "--fps", "30",
                                           "--codec", "libx264", "--crf", "18" };
    // The script wrote one argument on each line. The last line break is trimmed off so that it
    // cannot count as an empty argument.
    EXPECT_EQ (juce::StringArray::fromLines (homeFile ("args.txt").loadFileAsString().trimEnd()), expectedArgs);
    EXPECT_EQ (output.getParentDirectory(), user.videos());

    homeFile ("go").create();
    // Starts as the opposite of what is expected, so the check below holds only if a poll has set
    // it.
    bool result = false;
    ASSERT_TRUE (pollUntilEnded (jobId, result));
    EXPECT_TRUE (result);
    EXPECT_EQ (status.state, CloudJobState::Completed);
    EXPECT_FLOAT_EQ (status.progress, 1.0f);
    EXPECT_EQ (status.localOutputPath, output.getFullPathName());
    EXPECT_EQ (status.message, "Rendered on this machine with auralith-headless. Saved to: " + output.getFileName());
    EXPECT_FALSE (client->isLocalRendererRunning());

    // Later polls keep reporting the finished job.
    EXPECT_TRUE (client->pollJobStatus (jobId, status));
    EXPECT_EQ (status.state, CloudJobState::Completed);
    // The one run is the submission: polls of a job rendered here look at the renderer and do not
    // ask the service.
    EXPECT_TRUE (launcher.launchesOf ("curl").size() == 1u);

    // The next job, completed by the service, does not claim the earlier job's video.
    server.script ("POST", submitPath, { Response::json ("{\"jobId\": \"next\"}") });
    server.script ("GET", statusPath, { Response::json ("{\"status\": \"COMPLETED\"}") });
    // The same `status` object still holds the finished local job, so the submission itself has to
    // clear its output path, before any poll.
    ASSERT_TRUE (client->submitJob (request, status));
    EXPECT_TRUE (status.localOutputPath.isEmpty());
    EXPECT_TRUE (client->pollJobStatus ("next", status));
    EXPECT_EQ (status.state, CloudJobState::Completed);
    EXPECT_TRUE (status.localOutputPath.isEmpty());
    // The service's COMPLETED answer held no address, and the job is completed all the same, with
    // nothing to download.
    EXPECT_TRUE (status.downloadUrl.isEmpty());
}

TEST_F (CloudClientTest, ProgressLinesOutsideOneToHundredAddOnlyTheStep)
{
    struct Case { const char* printed; float expected; };
    // The start value is 0.05 and the poll's step 0.02, so 0.07 means that the printed line added
    // nothing. Numbers outside 1 to 100 are ignored, and a valid one below the present progress
    // does not pull it back. 100 % gives 0.96 and not 1.0, because only the renderer's end with a
    // video completes the job.
    const Case cases[] = {
        { "[PROGRESS] 0%", 0.07f },
        { "[PROGRESS] 150%", 0.07f },
        { "[PROGRESS] abc%", 0.07f },
        { "[PROGRESS] 42", 0.07f },            // no "%" after the marker
        { "50%  [PROGRESS] 5%", 0.07f },        // 5 % is below the start value: progress 0.05 + 0.02
        { "[PROGRESS] 80%\\n[PROGRESS] 0%", 0.07f }, // only the last marker counts
        { "[PROGRESS] 100%", 0.96f },           // held below completion while running
    };
    server.script ("POST", submitPath, { Response::json ("") });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.printed);
        // Left from the case before, the file would end the wait below before this renderer had
        // printed its line.
        homeFile ("printed").deleteFile();
        // `printf '%b'` turns the "\n" in a case's text into a line break, which makes two lines
        // of the 80 % and 0 % case. The loop at the end keeps the renderer alive, since the poll
        // of one that had ended would report its end and not its progress.
        installRenderer (juce::String ("printf '%b\\n' '") + c.printed + "'\n"
                         "touch \"$H/printed\"\n"
                         "while true; do sleep 0.05; done");
        ASSERT_TRUE (client->submitJob (request, status));
        ASSERT_TRUE (waitUntil ([&] { return homeFile ("printed").exists(); }));
        EXPECT_TRUE (client->pollJobStatus (status.jobId, status));
        EXPECT_NEAR (status.progress, c.expected, 1.0e-6);
        // This renderer does not end by itself, so it is stopped before the next case writes
        // another script to the same path.
        client->cancel();
    }
}

TEST_F (CloudClientTest, FailedLocalRendersReportTheRendererErrorOrItsExitCode)
{
    struct Case
    {
        const char* name;
        const char* body;
        const char* message;
    };
    // A line with "Error:" or "[ERROR]" becomes the message, with the spaces around it removed,
    // even when other output follows; the bare word "ERROR" is not enough. With no such line the
    // exit code is given. Exit code 0 still fails without a video or with one of just 50 bytes. A
    // process killed by a signal is reported as 128 plus its number, here 128 + 9 = 137.
    const Case cases[] = {
        { "error line, exit 2", "echo '[PROGRESS] 10%'\necho '  Error: libx264 missing  '\necho 'failed later'\nexit 2",
          "The render on this machine (auralith-headless) failed: Error: libx264 missing" },
        { "marker line", "echo 'loading'\necho '[ERROR] Could not load the project'\nexit 1",
          "The render on this machine (auralith-headless) failed: [ERROR] Could not load the project" },
        { "silent, exit 2", "exit 2", "The render on this machine (auralith-headless) failed (exit code 2)" },
        { "output without an error line", "echo 'ERROR in lower? no: ERROR'\nexit 3", "The render on this machine (auralith-headless) failed (exit code 3)" },
        { "success with a 50-byte file", "head -c 50 /dev/zero > \"$OUT\"\nexit 0", "The render on this machine (auralith-headless) failed (exit code 0)" },
        { "success without a file", "exit 0", "The render on this machine (auralith-headless) failed (exit code 0)" },
        { "killed by a signal", "kill -9 $$", "The render on this machine (auralith-headless) failed (exit code 137)" },
    };
    server.script ("POST", submitPath, { Response::json ("") });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        installRenderer (c.body);
        ASSERT_TRUE (client->submitJob (request, status));
        const auto pid = readPid (homeFile ("pid.txt"));
        // True at first, so that the expected false has to come from a poll.
        bool result = true;
        ASSERT_TRUE (pollUntilEnded (status.jobId, result));
        EXPECT_FALSE (result);
        EXPECT_EQ (status.state, CloudJobState::Failed);
        EXPECT_EQ (status.message, c.message);
        EXPECT_TRUE (status.localOutputPath.isEmpty());
        EXPECT_FALSE (processExists (pid)); // reaped
        // The renderer is gone by now, so this poll has to answer from what the client kept and
        // must neither start another render nor lose the message.
        EXPECT_FALSE (client->pollJobStatus (status.jobId, status)); // and it stays failed
        EXPECT_EQ (status.message, c.message);
    }
}

TEST_F (CloudClientTest, AnErrorLineReadAtAnEarlierPollStillNamesTheFailure)
{
    // The first poll takes the error line out of the renderer's output, and all that is left for
    // the last poll is "cleaning up". The failure can be named only if the client keeps the line
    // from one poll to the next.
    installRenderer ("echo '[ERROR] Could not load the project'\n"
                     "touch \"$H/printed\"\n"
                     "while [ ! -f \"$H/go\" ]; do sleep 0.01; done\n"
                     "echo 'cleaning up'\n"
                     "exit 1");
    server.script ("POST", submitPath, { Response::json ("") });
    ASSERT_TRUE (client->submitJob (request, status));
    ASSERT_TRUE (waitUntil ([&] { return homeFile ("printed").exists(); }));
    EXPECT_TRUE (client->pollJobStatus (status.jobId, status)); // reads the error line while running
    EXPECT_EQ (status.state, CloudJobState::Rendering);

    homeFile ("go").create();
    bool result = true;
    ASSERT_TRUE (pollUntilEnded (status.jobId, result));
    EXPECT_EQ (status.message, "The render on this machine (auralith-headless) failed: [ERROR] Could not load the project");
}

TEST_F (CloudClientTest, CancelAndDestructionKillAndReapARunningRenderer)
{
    // The renderer goes on adding to its output for as long as it lives, so one that outlasted the
    // client would show in the size of the file.
    installRenderer ("echo '[PROGRESS] 5%'\n"
                     "while true; do head -c 10 /dev/zero >> \"$OUT\"; sleep 0.02; done");
    server.script ("POST", submitPath, { Response::json ("") });

    // Cancel.
    ASSERT_TRUE (client->submitJob (request, status));
    // The shell creates pid.txt before it writes the number into it, so the file's existence alone
    // is not enough; the wait is for a number above zero.
    ASSERT_TRUE (waitUntil ([&] { return homeFile ("pid.txt").existsAsFile() && readPid (homeFile ("pid.txt")) > 0; }));
    auto pid = readPid (homeFile ("pid.txt"));
    EXPECT_TRUE (processExists (pid));
    client->cancel();
    EXPECT_FALSE (client->isLocalRendererRunning());
    EXPECT_FALSE (processExists (pid));
    // The poll of a cancelled job reports it as failed with the reason "Export cancelled." and not
    // with the exit code the killed renderer left.
    EXPECT_FALSE (client->pollJobStatus (status.jobId, status));
    EXPECT_EQ (status.state, CloudJobState::Failed);
    EXPECT_EQ (status.message, "Export cancelled.");

    // A new submission stops the renderer of the previous one.
    homeFile ("pid.txt").deleteFile();
    ASSERT_TRUE (client->submitJob (request, status));
    ASSERT_TRUE (waitUntil ([&] { return readPid (homeFile ("pid.txt")) > 0; }));
    pid = readPid (homeFile ("pid.txt"));
    // Removed again so that the wait further down cannot read this renderer's id in place of the
    // one the next submission starts.
    homeFile ("pid.txt").deleteFile();
    ASSERT_TRUE (client->submitJob (request, status));
    // Checked with no wait in between: `submitJob` returns only after the previous renderer has
    // ended, so two of them do not run side by side.
    EXPECT_FALSE (processExists (pid));

    // Destroying the client.
    ASSERT_TRUE (waitUntil ([&] { return readPid (homeFile ("pid.txt")) > 0; }));
    pid = readPid (homeFile ("pid.txt"));
    // Asked for before the client is destroyed, as it cannot be asked afterwards.
    const auto output = client->getLocalOutputFile();
    client.reset();
    EXPECT_FALSE (processExists (pid));
    // Two sizes taken 100 ms apart. A renderer still running would add 10 bytes about every 20 ms,
    // so some 50 bytes between the two readings.
    juce::Thread::sleep (100);
    const auto size = output.getSize();
    juce::Thread::sleep (100);
    EXPECT_EQ (output.getSize(), size); // nothing writes into Videos any more
}

TEST_F (CloudClientTest, UnreachableServiceWithoutALocalRendererFailsTheJob)
{
    // This path is one of the fixed places the client looks in, whatever PATH says, so with a
    // renderer there the failure cannot be brought about.
    if (juce::File ("/usr/local/bin/auralith-headless").exists())
        GTEST_SKIP() << "a renderer is installed system-wide";

    // A search path with curl only.
    const auto bin = user.root / "bin";
    bin.createDirectory();
    // curl has to stay reachable on the narrowed path. Without it the submission would fail
    // because curl could not be started, and not because the service gave no answer.
    ASSERT_TRUE (juce::File ("/usr/bin/curl").createSymbolicLink (bin.getChildFile ("curl"), true));
    gwk::test::cloud::ScopedEnvironment path;
    path.set ("PATH", bin.getFullPathName());
    // With no renderer in any of the fixed places, the bare name comes back and the system is left
    // to look for it in PATH. Asserted first, because the rest of the test depends on it.
    ASSERT_EQ (CloudRenderClient::findLocalRenderer(), "auralith-headless");

    request.apiBase = "http://127.0.0.1:" + juce::String (closedPort()) + "/v1/render";
    EXPECT_FALSE (client->submitJob (request, status));
    EXPECT_EQ (status.state, CloudJobState::Failed);
    EXPECT_EQ (status.message, "No answer from the render service, and auralith-headless was not found to render here");
    EXPECT_TRUE (client->isOfflineMode());
    EXPECT_EQ (launcher.launchesOf ("auralith-headless").size(), 1u); // it was looked for

    // However often it is polled, it never turns into a completed render.
    for (int i = 0; i < 12; ++i)
    {
        // A job rendered here gains progress at each poll, 0.02 at a time; a job whose renderer
        // never started must gain none, however many polls follow.
        EXPECT_FALSE (client->pollJobStatus (status.jobId, status));
        EXPECT_EQ (status.state, CloudJobState::Failed);
    }
    EXPECT_EQ (status.message, "No answer from the render service, and auralith-headless was not found to render here");
}

TEST_F (CloudClientTest, MissingProjectAndResubmissionToAReachableService)
{
    auto r = request;
    r.projectFile = user.root / "missing.alproj";
    // The missing project is noticed before anything is started: the launcher has recorded neither
    // curl nor a renderer.
    EXPECT_FALSE (client->submitJob (r, status));
    EXPECT_EQ (status.state, CloudJobState::Failed);
    EXPECT_EQ (status.message, "Project file does not exist");
    EXPECT_TRUE (launcher.launches.empty());

    // Offline first, then the service answers: polls go to the service again.
    installRenderer ("while true; do sleep 0.05; done");
    // The first submission gets an answer that is not JSON and falls back; the second gets a job
    // id.
    server.script ("POST", submitPath, { Response::html ("down"), Response::json ("{\"jobId\": \"back\"}") });
    server.script ("GET", statusPath, { Response::json ("{\"status\": \"PROCESSING\"}") });
    ASSERT_TRUE (client->submitJob (request, status));
    ASSERT_TRUE (client->isOfflineMode());
    // The second submission has to undo what the first one left: its renderer, which would loop
    // for ever, is stopped, and the client goes back to asking the service.
    ASSERT_TRUE (client->submitJob (request, status));
    EXPECT_FALSE (client->isOfflineMode());
    EXPECT_FALSE (client->isLocalRendererRunning());
    EXPECT_TRUE (client->pollJobStatus ("back", status));
    EXPECT_EQ (status.state, CloudJobState::Rendering);
    // The poll went to the service once. Had the client stayed with the local job, there would
    // have been no such request.
    EXPECT_EQ (server.countRequests ("GET", statusPath), 1);
}

TEST (CloudRendererSearch, HomeLocalBinComesFirstThenTheSearchPath)
{
    gwk::test::cloud::TemporaryUser user;
    const auto candidates = CloudRenderClient::getLocalRendererCandidates();
    ASSERT_EQ (candidates.size(), 4);
    // The folder of the running program, here the test's own. The headless program is looked for
    // there under another name, and then one folder up.
    const auto ownFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    EXPECT_EQ (candidates[0], user.localBin().getChildFile ("auralith-headless"));
    EXPECT_EQ (candidates[1], ownFolder.getChildFile ("AuralithStudio_Headless"));
    EXPECT_EQ (candidates[2], ownFolder.getParentDirectory().getChildFile ("AuralithStudio_Headless"));
    EXPECT_EQ (candidates[3], juce::File ("/usr/local/bin/auralith-headless"));

    // Whether a renderer is installed depends on the machine, so the answer for "none found" is
    // checked only where the other three places are empty. The first place is in the temporary
    // user's home, where no script has been written yet.
    if (! candidates[1].exists() && ! candidates[2].exists() && ! candidates[3].exists())
    {
        EXPECT_EQ (CloudRenderClient::findLocalRenderer(), "auralith-headless");
    }
    // With a script in the first place, the result is the same on every machine, whatever the
    // later places hold.
    writeShellScript (candidates[0], "exit 0");
    EXPECT_EQ (CloudRenderClient::findLocalRenderer(), candidates[0].getFullPathName());
}

TEST_F (CloudClientTest, StoppingAsksTheRendererToCleanUpFirstAndKillsOneThatIgnoresIt)
{
    server.script ("POST", submitPath, { Response::json ("") });
    struct Case { const char* name; const char* trap; bool partialRemoved; };
    // The first trap removes the partial file and exits with 143, that is 128 + 15 for SIGTERM.
    // The second ignores SIGTERM, so that the process has to be killed, and the partial file stays
    // because the script gets no chance to remove it. The file thus tells which of the two ways
    // the renderer ended.
    const Case cases[] = {
        { "cleans up on SIGTERM", "trap 'rm -f \"$OUT.partial\"; exit 143' TERM", true },
        { "ignores SIGTERM", "trap '' TERM", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        homeFile ("printed").deleteFile();
        // The trap is set before the partial file and the marker are written, so a cancel that
        // follows the marker cannot arrive too early for it. The sleeps are short because a shell
        // runs its trap only after the current command has ended.
        installRenderer (juce::String (c.trap) + "\n"
                         "echo partial > \"$OUT.partial\"\n"
                         "touch \"$H/printed\"\n"
                         "while true; do sleep 0.02; done");
        ASSERT_TRUE (client->submitJob (request, status));
        ASSERT_TRUE (waitUntil ([&] { return homeFile ("printed").exists(); }));
        const auto pid = readPid (homeFile ("pid.txt"));
        // Replacing the extension "mp4" by "mp4.partial" gives the same name as "$OUT.partial" in
        // the script.
        const auto partial = client->getLocalOutputFile().withFileExtension ("mp4.partial");
        ASSERT_TRUE (partial.existsAsFile());

        client->cancel();
        // `cancel` returns after the process has gone in both cases, so the check of the partial
        // file that follows cannot come before the clean-up.
        EXPECT_FALSE (processExists (pid));
        EXPECT_EQ (! partial.exists(), c.partialRemoved);
        // The renderer that ignored SIGTERM left it behind, so the test removes it itself.
        partial.deleteFile();
    }
}

TEST_F (CloudClientTest, RealHeadlessRendererEndToEnd)
{
    const juce::File program (AURALITH_HEADLESS_PROGRAM);
    ASSERT_TRUE (program.existsAsFile());
    user.localBin().createDirectory();
    // A link in the first place the client looks in makes it start the program that was just built
    // and not one installed on the machine.
    ASSERT_TRUE (program.createSymbolicLink (rendererScript(), true));
    // The program itself writes a project over the fixture's one-line text, which holds nothing to
    // render.
    const auto saved = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                           { program.getFullPathName(), "--save-demo-project", request.projectFile.getFullPathName() },
                                           gwk::ProcessOptions::captureOutputAndErrors(), 60000);
    ASSERT_TRUE (saved.succeeded()) << saved.getOutputText();
    // Scripted once and used for both submissions below, so both are rendered on this machine.
    server.script ("POST", submitPath, { Response::html ("<html>maintenance</html>", 503) });

    // A small render runs to the end; its progress rises and the video lands in ~/Videos.
    request.width = 160;
    request.height = 90;
    request.fps = 8;
    request.crf = 28;
    ASSERT_TRUE (client->submitJob (request, status));
    bool result = false;
    juce::StringArray messages;
    ASSERT_TRUE (waitUntil ([&] {
        result = client->pollJobStatus (status.jobId, status);
        // Keeps each different message in the order it first came, so entry 0 is what the first
        // poll said, which is the progress message if the renderer was still at work then.
        messages.addIfNotAlreadyThere (status.message);
        juce::Thread::sleep (50);
        return status.state != CloudJobState::Rendering;
    }, 120000));
    EXPECT_TRUE (messages[0].startsWith ("Rendering on this machine with auralith-headless: ")) << messages[0];
    EXPECT_TRUE (result) << status.message;
    EXPECT_EQ (status.state, CloudJobState::Completed);
    const juce::File video (status.localOutputPath);
    EXPECT_EQ (video.getParentDirectory(), user.videos());
    // Reads the finished file back with ffprobe, so size and codec come from the video and not
    // from the client's word. The codec is h264 although the request still asks for hevc_nvenc,
    // because a local render uses libx264.
    const auto probe = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
                                           { "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "stream=codec_name,width,height", "-of", "default=nw=1", video.getFullPathName() },
                                           gwk::ProcessOptions::captureOutput(), 30000);
    EXPECT_EQ (probe.getOutputText().trim(), "codec_name=h264\nwidth=160\nheight=90");

    // A larger one cancelled once it reports progress leaves nothing behind in ~/Videos.
    request.width = 1280;
    request.height = 720;
    request.fps = 30;
    ASSERT_TRUE (client->submitJob (request, status));
    // True once a file with ".part-" in its name has some content, which means that the encoder
    // has begun to write. A cancel before that would leave nothing behind in any case and would
    // prove nothing.
    const auto encoding = [&] {
        for (const auto& f : user.videos().findChildFiles (juce::File::findFiles, false))
            if (f.getFileName().contains (".part-") && f.getSize() > 0)
                return true;
        return false;
    };
    // Also ends when the job does, so that a failed render does not use up the two minutes; the
    // assertion that follows tells the two outcomes apart.
    ASSERT_TRUE (waitUntil ([&] {
        client->pollJobStatus (status.jobId, status);
        juce::Thread::sleep (20);
        return encoding() || status.state != CloudJobState::Rendering;
    }, 120000));
    ASSERT_EQ (status.state, CloudJobState::Rendering) << status.message;
    const auto cancelledOutput = client->getLocalOutputFile();
    client->cancel();
    EXPECT_FALSE (cancelledOutput.exists());
    juce::Array<juce::File> left;
    // Folders are listed as well as files, so a left-over working folder would be found too. The
    // video of the first render is meant to stay and is skipped.
    for (const auto& f : user.videos().findChildFiles (juce::File::findFilesAndDirectories, false))
        if (f != video)
            left.add (f);
    EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
}

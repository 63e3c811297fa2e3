// One HTTP(S) GET into a file, against an HTTP server on loopback.
#include "net/http_download.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace talmyr;
using namespace talmyr::testing;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so the answers registered on the server, the
// requests it has recorded and the files in the folder do not carry over from one test to the
// next.
class Download : public ::testing::Test {
protected:
    HttpAnswer ok(const std::string& body) {
        HttpAnswer a;
        a.body = body;
        return a;
    }
    fs::path installer() const { return dir / "tesseract_installer.exe"; }

    HttpTestServer server;
    TempDir dir{"talmyr_download"};
};

}  // namespace

TEST_F(Download, FetchesTheBodyWithTheUserAgentAndFollowsRedirects) {
    // 300003 bytes with a distinct ending, so a body cut short or put together in the wrong order
    // fails the comparison below.
    server.answer("/setup.exe", ok(std::string(300000, 'x') + "end"));
    server.redirect("/first", "/second", 301);
    // The first hop names its target by path alone, this one by full URL; both forms must be
    // followed.
    server.redirect("/second", server.url("/setup.exe"), 302);

    http_download(server.url("/first"), installer());
    EXPECT_EQ(read_file(installer()), std::string(300000, 'x') + "end");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/first");
    EXPECT_EQ(requests[2].path, "/setup.exe");
    // The agent header must be sent on each of the three requests, not just on the first.
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.headers.at("user-agent"), "Mozilla/5.0");
    }
}

TEST_F(Download, FailuresAreErrorsWithTheirReason) {
    HttpAnswer cut = ok(std::string(100000, 'y'));
    cut.cut_after = 1000;
    server.answer("/cut", cut);
    HttpAnswer failing;
    failing.status = 500;
    failing.body = "oops";
    server.answer("/failing", failing);
    // This path redirects to itself, so the download can end only if the client gives up after
    // some number of hops.
    server.redirect("/loop", "/loop");
    struct Case {
        const char* why;
        std::string url;
        std::string reason;
        // Whether the target file exists after the failure. Only the cut transfer leaves one,
        // since part of its body had arrived; the "oops" body of the 500 answer must not be
        // stored.
        bool file_created;
    } cases[] = {
        {"a missing file", server.url("/missing"), "HTTP status 404", false},
        {"a server error", server.url("/failing"), "HTTP status 500", false},
        {"a transfer cut in the middle", server.url("/cut"), "download failed", true},
        {"redirects without end", server.url("/loop"), "download failed", false},
        {"a closed port", "http://127.0.0.1:1/setup.exe", "download failed", false},
        {"another protocol", "file:///etc/passwd", "download failed", false},
    };
    for (const auto& c : cases) {
        // The cut transfer leaves a partial file, which would spoil the existence check of the
        // next row. Removing a file that is not there is no error.
        fs::remove(installer());
        try {
            http_download(c.url, installer());
            ADD_FAILURE() << c.why << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.why << ": " << e.what();
        }
        EXPECT_EQ(fs::exists(installer()), c.file_created) << c.why;
    }
}

TEST_F(Download, ACancelledTransferEndsAtOnce) {
    HttpAnswer held = ok("late");
    held.hold = true;
    server.answer("/held", held);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // The flag is raised only once the server has the request, so the cancel meets a transfer
        // under way and not one yet to start.
        server.wait_for_request("/held");
        cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    // An EXPECT and not an ASSERT: leaving the test before the join would destroy a joinable
    // thread, which ends the whole program.
    EXPECT_THROW(http_download(server.url("/held"), installer(), {}, &cancel), std::runtime_error);
    canceller.join();
    // libcurl looks at the flag at least once a second while it waits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

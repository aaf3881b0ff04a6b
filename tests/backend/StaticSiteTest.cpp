/*
 * Serves a small directory tree through an ApiServer and checks which targets give a file, a
 * redirect or a 404, and with which headers. SetUp() builds the tree anew for each test, with
 * symbolic links that stay inside the site and others that leave it. Requests go through get(),
 * while the functions of StaticSite that work on a name alone are called directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/StaticSite.h"
#include "tests/backend/ApiServer.h"
#include "tests/backend/TestDatabase.h"

namespace tavrin::test {
namespace {

using backend::StaticSite;

class StaticSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.write("site/index.html", "<h1>home</h1>");
        root_.write("site/shop/index.html", "<h1>shop</h1>");
        root_.write("site/app.js", "ready()");
        root_.write("site/receipts/receipt 17.pdf", "%PDF-1.4");
        root_.write("site/.env", "SECRET=1");
        root_.write("outside/secret.txt", "secret");
        // Two links lead out of the site, one to a file and one to a directory, and must not be
        // followed. The third points to a file within it and must still work.
        std::filesystem::create_symlink(root_ / "outside/secret.txt", root_ / "site/escape.txt");
        std::filesystem::create_symlink(root_ / "outside", root_ / "site/escape-dir");
        std::filesystem::create_symlink(root_ / "site/app.js", root_ / "site/alias.js");
        std::string reason;
        site_ = StaticSite::open(root_ / "site", reason);
        ASSERT_TRUE(site_) << reason;
        backend::ApiOptions options;
        options.site = &*site_;
        server_ = std::make_unique<ApiServer>(*storage_, options);
    }

    httplib::Result get(const std::string& target) { return server_->client().Get(target.c_str()); }

    // The order of these members matters. They are destroyed from last to first, so server_ goes
    // before site_ and storage_, which it was given by pointer and by reference.
    TempDir root_;
    TestDatabase database_{DatabaseKind::sqlite};
    std::unique_ptr<backend::Storage> storage_ = database_.open();
    std::optional<StaticSite> site_;
    std::unique_ptr<ApiServer> server_;
};

TEST_F(StaticSiteTest, ServesFilesAndDirectoryIndexesWithTheirTypes) {
    // The targets also cover decoding and queries: "receipt%2017.pdf" has to find "receipt
    // 17.pdf", and "?v=2" must play no part in finding app.js.
    const struct {
        const char* target;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", "<h1>home</h1>", "text/html; charset=utf-8"},
        {"/index.html", "<h1>home</h1>", "text/html; charset=utf-8"},
        {"/shop/", "<h1>shop</h1>", "text/html; charset=utf-8"},
        {"/app.js?v=2", "ready()", "text/javascript; charset=utf-8"},
        {"/alias.js", "ready()", "text/javascript; charset=utf-8"},
        {"/receipts/receipt%2017.pdf", "%PDF-1.4", "application/pdf"},
    };
    for (const auto& test : cases) {
        auto result = get(test.target);
        ASSERT_TRUE(result) << test.target;
        EXPECT_EQ(result->status, 200) << test.target;
        EXPECT_EQ(result->body, test.body) << test.target;
        EXPECT_EQ(result->get_header_value("Content-Type"), test.type) << test.target;
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(result->has_header("Content-Disposition"));
    }
    // Without the final slash, a browser would resolve relative links in the index page against
    // the parent directory.
    auto redirect = get("/shop");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 301);
    EXPECT_EQ(redirect->get_header_value("Location"), "/shop/");
    // A Location of "//shop/" would mean a host named shop, so the doubled slash must not be
    // carried over into the redirect.
    auto doubled = get("//shop");
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->get_header_value("Location"), "/shop/");
}

TEST_F(StaticSiteTest, ADownloadQueryMakesAnAttachment) {
    auto result = get("/receipts/receipt%2017.pdf?download");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // (The test client decodes percent escapes in header values, so the exact form is checked
    // below.)
    EXPECT_TRUE(result->get_header_value("Content-Disposition").starts_with("attachment; "));
    EXPECT_EQ(StaticSite::attachment("receipt 17.pdf"),
              "attachment; filename=\"receipt 17.pdf\"; filename*=UTF-8''receipt%2017.pdf");
    // The letter between M and r is two bytes in UTF-8, C3 A4, so the plain name gets two
    // underscores for it and one for each quote. The extended name keeps them all as percent
    // escapes.
    EXPECT_EQ(StaticSite::attachment("Quittung \"M\xC3\xA4rz\".pdf"),
              "attachment; filename=\"Quittung _M__rz_.pdf\"; "
              "filename*=UTF-8''Quittung%20%22M%C3%A4rz%22.pdf");
}

TEST_F(StaticSiteTest, NothingOutsideTheDirectoryOrHiddenIsServed) {
    // These try parent directories, plain and percent-encoded, links that lead outside, and a
    // hidden file. "%00" puts a null byte after the name of an existing file, where a C string
    // would end.
    for (const char* target :
         {"/../outside/secret.txt", "/%2e%2e/outside/secret.txt", "/shop/../../outside/secret.txt",
          "/escape.txt", "/escape-dir/secret.txt", "/.env", "/%2eenv", "/missing.html",
          "/index.html%00.js", "/v1/anything"}) {
        auto result = get(target);
        ASSERT_TRUE(result) << target;
        EXPECT_EQ(result->status, 404) << target;
        // The body is searched as well as the status, in both spellings, because the hidden file
        // holds its text in capitals.
        EXPECT_EQ(result->body.find("secret"), std::string::npos) << target;
        EXPECT_EQ(result->body.find("SECRET"), std::string::npos) << target;
    }
}

TEST_F(StaticSiteTest, TypesFollowTheExtensionInAnyCase) {
    EXPECT_EQ(StaticSite::contentType("a/logo.SVG"), "image/svg+xml");
    EXPECT_EQ(StaticSite::contentType("style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(StaticSite::contentType("manifest.webmanifest"), "application/manifest+json");
    // An extension without a known type and a name without any extension both fall back to the
    // general binary type.
    EXPECT_EQ(StaticSite::contentType("archive.tar.gz"), "application/octet-stream");
    EXPECT_EQ(StaticSite::contentType("README"), "application/octet-stream");
}

}  // namespace
}  // namespace tavrin::test

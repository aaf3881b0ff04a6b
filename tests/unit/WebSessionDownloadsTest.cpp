// A finished download is offered for sharing only when the session chose its file.
#include <gmock/gmock.h>

#include "tests/unit/WebSessionFixture.h"

namespace tavrin {

using namespace tavrin::sim;

namespace {

class WebSessionDownloadsTest : public test::WebSessionFixture {
protected:
    void SetUp() override {
        presenter.useSingleWindow();
        make();
        becomeReady();
    }
    std::vector<std::filesystem::path> shared() const {
        std::vector<std::filesystem::path> paths;
        for (const auto& presented : presenter.shareSheets()) {
            for (const auto& item : presented.sheet.items)
                paths.push_back(std::get<std::filesystem::path>(item));
        }
        return paths;
    }
};

TEST_F(WebSessionDownloadsTest, OnlyADownloadWhoseFileTheSessionChoseIsShared) {
    auto recorded = view().startDownload();
    auto destination = recorded->decideDestination("report.pdf");
    ASSERT_TRUE(destination.has_value());

    // Never asked where to write.
    auto unasked = view().startDownload();
    unasked->finish();
    EXPECT_TRUE(shared().empty());
    EXPECT_FALSE(*session->loading);

    // Asked, but no file could be made for it.
    auto noFile = view().startDownload();
    files.failures.createNewFile = true;
    EXPECT_EQ(noFile->decideDestination("photo.jpg"), std::nullopt);
    files.failures = {};
    noFile->finish();
    EXPECT_TRUE(shared().empty());

    // Another engine's download that only names this session as its delegate.
    SimDownload stranger;
    session->downloadDidFinish(stranger);
    EXPECT_TRUE(shared().empty());

    recorded->finish();
    EXPECT_THAT(shared(), testing::ElementsAre(*destination));
    recorded->finish();  // finished twice: shared once
    EXPECT_THAT(shared(), testing::ElementsAre(*destination));
}

}  // namespace
}  // namespace tavrin

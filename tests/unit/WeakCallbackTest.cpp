#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "src/base/WeakCallback.h"

namespace tavrin {
namespace {

struct Owner {
    std::string received;
};

TEST(WeakCallback, CallsWhileTheOwnerLivesAndDoesNothingAfter) {
    auto owner = std::make_shared<Owner>();
    std::function<void(std::string)> callback =
        weakCallback(owner, [](Owner& self, std::string text) { self.received += text; });
    callback("a");
    EXPECT_EQ(owner->received, "a");
    EXPECT_EQ(owner.use_count(), 1);  // the callback does not keep its owner alive

    std::weak_ptr<Owner> watch = owner;
    owner.reset();
    EXPECT_TRUE(watch.expired());
    callback("b");  // no crash, no effect
}

}  // namespace
}  // namespace tavrin

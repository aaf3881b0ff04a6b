#include <gtest/gtest.h>

#include <cstring>

#include "tests/linux/DBusTestBed.h"

// The D-Bus tests run against private buses of their own, started before any test and never the
// machine's buses.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!testing::GTEST_FLAG(list_tests))
        tavrin::test::startPrivateBuses();
    return RUN_ALL_TESTS();
}

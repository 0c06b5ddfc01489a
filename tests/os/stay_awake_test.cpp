// The hold on sleep that halvex-flash asks the login manager for: against no bus at all, against a
// login manager of the test's own on a private bus, and against a bus that never answers.
#include "tests/support/system_bus.h"

#include "os/errors.h"
#include "os/stay_awake.h"

#include <gtest/gtest.h>

namespace {

using namespace system_bus;

TEST(SleepInhibitor, WithNoSystemBusGoesOnWithoutTheLock)
{
    const SystemBusAddress no_bus("unix:path=" + fresh_dir("no-bus") + "/socket");
    std::error_code problem;
    const auto lock = os::SleepInhibitor::take("test", problem);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(problem, std::errc::no_such_file_or_directory) << problem.message();
}

class SleepInhibitorOnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (bus.address.empty()) GTEST_SKIP() << bus.problem;
        address.emplace(bus.address);
    }
    PrivateBus bus;
    std::optional<SystemBusAddress> address;
};

TEST_F(SleepInhibitorOnBus, HoldsTheLoginManagersLockUntilLetGo)
{
    FakeLoginManager manager(bus.address, false);
    ASSERT_EQ(manager.startup_problem, "");

    std::error_code problem;
    auto lock = os::SleepInhibitor::take("Flashing firmware into HID IAP", problem);
    ASSERT_TRUE(lock.held()) << problem.message();
    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep");
    EXPECT_EQ(calls[0].who, "halvex-flash");
    EXPECT_EQ(calls[0].why, "Flashing firmware into HID IAP");
    EXPECT_EQ(calls[0].mode, "block");
    ASSERT_EQ(manager.locks().size(), 1u);
    const int lock_end = manager.locks()[0];

    // Held past the answer that carried it, and through a move.
    EXPECT_FALSE(readable_within(lock_end, 200));
    os::SleepInhibitor moved = std::move(lock);
    EXPECT_FALSE(lock.held());  // NOLINT(bugprone-use-after-move): a moved-from lock holds nothing
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(readable_within(lock_end, 0));

    // Letting go closes the only copy: the login manager's end reads end of file.
    moved = os::SleepInhibitor{};
    EXPECT_FALSE(moved.held());
    ASSERT_TRUE(readable_within(lock_end, 10'000));
    char byte = 0;
    EXPECT_EQ(::read(lock_end, &byte, 1), 0);
}

TEST_F(SleepInhibitorOnBus, GoesOnWithoutTheLockWhenRefusedOrAlone)
{
    struct Case {
        const char* name;
        bool refusing_manager;  // false: no login manager on the bus at all
        os::Error problem;
    };
    const std::vector<Case> cases = {
        {"refused", true, os::Error::login_manager_refused},
        {"no login manager", false, os::Error::no_login_manager},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FakeLoginManager> manager;
        if (c.refusing_manager) {
            manager.emplace(bus.address, true);
            ASSERT_EQ(manager->startup_problem, "");
        }
        std::error_code problem;
        const auto lock = os::SleepInhibitor::take("test", problem);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(problem, c.problem) << problem.message();
        if (manager) {
            EXPECT_EQ(manager->calls().size(), 1u);
        }
    }
}

TEST(SleepInhibitor, ASilentBusCostsNoMoreThanTheLimit)
{
    SilentBus silent;
    ASSERT_TRUE(silent.listening);
    const SystemBusAddress on_silent(silent.address());
    std::error_code problem;
    const auto began = std::chrono::steady_clock::now();
    const auto lock = os::SleepInhibitor::take("test", problem);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(problem, os::Error::no_answer) << problem.message();
    EXPECT_LT(took, os::INHIBIT_LIMIT_SECONDS + 3) << "the bus's own time-out, not the limit";
}

}  // namespace
